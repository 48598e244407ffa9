// Regenerates url_host_corpus.json from Node's built-in URL parser:
//   node tests/data/url_host_corpus.mjs > tests/data/url_host_corpus.json
// Each entry: the input and the host the parser gives ("" when the URL has none), or null when the
// text does not parse as an absolute URL.
const hosts = [
  'example.com', 'EXAMPLE.COM', 'www.Shop.Example', 'shop.example.', '例子.测试', 'Bücher.de', 'faß.de', 'ß.de',
  '√.com', '☃.net', 'xn--ls8h.la', 'XN--ZCA.de', 'xn--zca.DE', 'xn--', 'xn--a.com', 'xn--zca', 'a.xn--zca',
  'ＥＸＡＭＰＬＥ．ＣＯＭ', 'example。com', '\u00ADexample.com', 'ex\u00ADample.com', 'a\u200Db.com', 'a\u200Cb.com',
  'שלום.com', 'a\u05D0.com', '\u05D0a.com', 'مثال.إختبار', '-abc-.com', 'ab--cd.com', 'a_b.com', 'a*b.com',
  'a$b.com', 'a<b.com', 'a%3Cb.com', 'a%00b.com', 'ex%41mple.com', '%E4%BE%8B%E5%AD%90.com', '%FF.com',
  '%zz.com', 'a..b', '.a', '.', '..', 'www.', 'www.www.x', 'wwwshop.example', 'a b', 'a\u3000b', 'a#b', 'a?b',
  'a^b', 'a|b', 'a"b', 'a`b', 'a{b}', '\u0301a.com', 'a\u0301.com', 'e\u0301.com', 'É.com', 'İ.com', 'ǅ.com',
  'Ⅻ.com', 'ﬀ.com', '\uFFFD.com', 'a\u0000b', 'a\u007Fb', 'a\u0001b', 'a%7Fb', 'xn--nxasmq6b.com',
  'xn--nxasmq6b-.com', 'x'.repeat(64) + '.com', ('a'.repeat(60) + '.').repeat(5) + 'com', 'localhost',
  'LOCALHOST', '0', '0x', '0x7f.1', '017.0.0.1', '4294967295', '4294967296', '0x100000000', '1.2.3.4.5',
  '1.2.3.4.', '1.2.3.4..', '09', '08.1', '1.256', '256.1', '192.168.1', '192.168.257', '192.168.65536',
  '1.2.3.0x', '1.2.3.09', 'foo.09', 'foo.0x', 'foo.0x1g', 'foo.1e', '1..2', '0X7F.0.0.1', '0x.0x.0', '0xffffffff',
  '1.0xffffff', '1.2.0xffff', '1.2.3.0xff', '1.2.3.0x100', '%30%78%37%66.1', '127.0.0.1', '0.0.0.0',
  '255.255.255.255', '00000000000000000000001', '1.2.3.4 ', '[::]', '[::1]', '[1::]', '[1:2:3:4:5:6:7:8]',
  '[1:2:3:4:5:6:7:8:9]', '[::ffff:1.2.3.4]', '[::ffff:192.168.0.1]', '[0:0:0:0:0:0:0:1]', '[1:0:0:2:0:0:0:3]',
  '[1:0:0:0:2:0:0:3]', '[1:0:2:0:3:0:4:0]', '[0:0:1:0:0:0:0:0]', '[1:2::3:4]', '[FFFF::]', '[0::0:1]',
  '[1:2:3:4:5:6:1.2.3.4]', '[::1.2.3]', '[::1.2.3.4.5]', '[::1.2.3.256]', '[::01.2.3.4]', '[::1.2.3.04]',
  '[1::2::3]', '[::1', '::1]', '[g::]', '[1:2:3:4:5:6:7::]', '[::1:2:3:4:5:6:7]', '[:1]', '[1:]', '[12345::]',
  '[::%31]', '[]', '[1:2:3:4:5:6:7:8:]', '[0000:0000::00001]', '[a.b]', '[::ffff:127.0.0.1]x',
];
const schemes = ['http://', 'https://', 'foo://', 'file://', 'ws://', 'ftp://'];
const extras = [
  'https://WWW.Shop.Example:8443/a/b?c=d#e', '  https://shop.example/  ', '\u3000https://shop.example/\u3000',
  '\u00A0https://shop.example/', '\thttps://shop.example/\n', '\u0001https://shop.example/\u001F',
  'https://user:pass@shop.example/', 'https://user@www.shop.example:1/', 'http://a:b@c:80@d/', 'http://a@b@c/',
  'http://user@/x', 'http://@host/', 'http://:80/', 'http://host:65535/', 'http://host:65536/',
  'http://host:0x/', 'http://host:/', 'http://host:99999999999999999999/', 'http://host:80a/', 'http://host:007/',
  'https://www.www.shop.example/', 'https://wwwshop.example/', 'https://www./', 'https://shop.example./',
  'https://例子.测试/', 'http://127.0.0.1:8080/', 'http://[::1]/', 'http://[::1]:8080/p', 'shop.example',
  'www.shop.example/path', '/relative', 'shop.example:8080', 'mailto:someone', 'mailto:a@b.com', 'data:,x',
  'javascript:alert(1)', '', '   ', 'http:', 'http://', 'http:/', 'https:/\\/\\example.com/', 'http:example.com',
  'http:/example.com', 'http:\\\\example.com\\x', 'HtTpS://ExAmPlE.CoM', 'foo://Shop.EXAMPLE/x', 'foo://a b/',
  'foo://[::1]/', 'foo://[x]/', 'foo://%41/', 'foo://ex%zz.com/', 'foo://例子/', 'foo://a@b:1/', 'foo://:1/',
  'foo:///x', 'foo:', 'foo:bar', 'foo:/bar', 'foo://', 'sc://%/', 'sc://\u0000/', 'sc://\u0001x/', 'sc://a\\b/',
  'sc://a^b/', 'sc://a<b/', 'sc://ÉX/', 'foo://example.com\\path', 'http://example.com\\path', '1http://x',
  'a+b-c.d://Host/', '+a://x', 'http://exa\tmple.com/', 'http://exa\nmple.com/', 'ht\ttp://example.com/',
  'http://exa mple.com/', 'https://shop.example/路径?q=✓#f', 'http://example.com#frag', 'http://example.com?q',
  'file://localhost/etc', 'file://LOCALHOST/x', 'file://example.com/x', 'file://C|/x', 'file://C:/x', 'file:C:/x',
  'file:///x', 'file:x', 'file://host:80/', 'file://ex%41mple/', 'file://[::1]/', 'file:\\\\host\\share',
  'file://localhost:/', 'FILE://Host/', 'wss://Example.com:443/', 'ws://[::1]/', 'http://0x7f.1/',
];
const inputs = [];
for (const h of hosts) for (const s of schemes) inputs.push(s + h + '/');
inputs.push(...extras);
const out = inputs.map((input) => {
  let host = null;
  try {
    host = new URL(input).hostname;
  } catch {
    host = null;
  }
  return { input, host };
});
process.stdout.write('[\n' + out.map((e) => JSON.stringify(e)).join(',\n') + '\n]\n');
