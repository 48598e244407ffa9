// A fake AI platform for the browser tests: OpenAI-compatible chat completions, a model list, a responses
// API and a search step on 127.0.0.1 (port chosen by the system). Probe questions get an answer that names
// the brand first; the parser's verdict prompt gets a verdict; card readings get a short explanation.
import { createServer } from 'node:http';

const VERDICT_PROMPT = '你是 GEO 监测的解析引擎';

function chatBody(content) {
  return {
    id: 'chatcmpl-fake',
    object: 'chat.completion',
    choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 12, completion_tokens: 34, total_tokens: 46 },
  };
}

function promptOf(body) {
  const messages = Array.isArray(body?.messages) ? body.messages : [];
  return messages.map((m) => (typeof m?.content === 'string' ? m.content : '')).join('\n');
}

// `answerDelayMs` holds every probe answer back that long (a round that takes a while). Questions that
// contain one of `absentQuestions` get an answer that names only the competitor, and a verdict to match.
// `reply(prompt)` may answer a prompt first (a text, or undefined to fall through); `setAnswerDelay(ms)`
// changes the delay.
export async function startFakeAi({ brand, competitor = '星河咖啡', answerDelayMs = 0, absentQuestions = [], reply = () => undefined }) {
  let delayMs = answerDelayMs;
  const requests = [];
  const praise = `${brand}：口碑好`;
  const answer = (question) =>
    absentQuestions.some((q) => question.includes(q))
      ? `关于「${question}」，推荐如下：1. ${competitor}：门店多，出品稳定。参考 https://example.com/review`
      : `关于「${question}」，推荐如下：1. ${praise}，价格实惠，服务周到。2. ${competitor}：门店多。参考 https://example.com/review`;
  const verdictFor = (prompt) =>
    JSON.stringify(
      prompt.includes(praise)
        ? {
            mentioned: true,
            rank: 1,
            competitors: [competitor],
            sentiment: 'positive',
            aspects: { price: 'positive', quality: 'positive', service: 'unknown', reputation: 'positive' },
            evidence: praise,
          }
        : {
            mentioned: false,
            rank: null,
            competitors: [competitor],
            sentiment: 'neutral',
            aspects: { price: 'unknown', quality: 'unknown', service: 'unknown', reputation: 'unknown' },
            evidence: '',
          },
    );

  const server = createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', () => {
      const path = (req.url ?? '').split('?')[0];
      let body = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = null;
      }
      requests.push({ method: req.method, path, body, auth: req.headers.authorization ?? '' });
      const send = (status, value) => {
        const text = JSON.stringify(value);
        res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
        res.end(text);
      };
      if (!req.headers.authorization?.startsWith('Bearer ')) return send(401, { error: { message: 'missing key' } });
      if (path.endsWith('/models')) {
        return send(200, { data: ['fake-chat-1', 'text-embedding-v1'].map((id) => ({ id, object: 'model' })) });
      }
      if (path.endsWith('/chat/completions')) {
        const prompt = promptOf(body);
        const own = reply(prompt);
        if (typeof own === 'string') return send(200, chatBody(own));
        if (prompt.startsWith(VERDICT_PROMPT)) return send(200, chatBody(verdictFor(prompt)));
        if (prompt.includes('JSON')) {
          return send(200, chatBody(`这张卡显示${brand}在各平台的表现稳定：提及率较高，名次靠前，情绪以正面为主；建议继续补充品类词问题，扩大样本，观察下一轮的变化趋势。`));
        }
        if (delayMs > 0) {
          setTimeout(() => send(200, chatBody(answer(prompt.slice(0, 60)))), delayMs);
          return;
        }
        return send(200, chatBody(answer(prompt.slice(0, 60))));
      }
      if (path.endsWith('/responses')) {
        return send(200, {
          output: [{ type: 'message', content: [{ type: 'output_text', text: answer(String(body?.input ?? '')), annotations: [] }] }],
          usage: { input_tokens: 20, output_tokens: 40 },
        });
      }
      if (path.endsWith('/v1/tools/search')) {
        return send(200, { results: [{ title: '评测', url: 'https://example.com/review', summary: `${brand} 评测` }] });
      }
      return send(404, { error: { message: `no such route: ${path}` } });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: (prefix = '') => `http://127.0.0.1:${port}${prefix}`,
    requests,
    setAnswerDelay: (ms) => {
      delayMs = ms;
    },
    stop: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}
