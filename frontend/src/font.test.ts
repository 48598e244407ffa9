// @vitest-environment node
// The bundled font against the texts it has to draw: every character of the pages' and the reports' own
// texts, and the full-width punctuation of what users type, that the source font draws is in the subset,
// and every character of those texts at all is in one of the fonts the program ships. A machine without
// Chinese or symbol fonts of its own (and the PDF of a report) shows nothing else for them.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const frontendDir = fileURLToPath(new URL('..', import.meta.url));
const reportDir = join(frontendDir, '..', 'src', 'reports');
const fontDir = join(frontendDir, 'public', 'fonts');
const fontFile = join(fontDir, 'NotoSansSC-App.woff2');
const pkg = join(frontendDir, 'node_modules', '@fontsource-variable', 'noto-sans-sc');
const python = process.env.VELTORA_PYTHON ?? (existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3');
// What users write into articles and questions: the marks a Chinese text is made of.
const PUNCTUATION = '！“”‘’…—、。，：；？（）《》〈〉「」『』【】～·￥％＋－＝＠＃＆＊｜／＼';

function files(dir: string, keep: (name: string) => boolean): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...files(path, keep));
    else if (keep(name)) out.push(path);
  }
  return out;
}

const pageFiles = () => [join(frontendDir, 'index.html'), ...files(join(frontendDir, 'src'), (n) => /\.(tsx?|css)$/.test(n) && !/\.test\.tsx?$/.test(n))];
const reportFiles = () => files(reportDir, (n) => /\.(h|cpp)$/.test(n));
// The messages, notes and rule texts the program answers the pages with.
const programFiles = () => files(join(frontendDir, '..', 'src'), (n) => /\.(h|cpp|json)$/.test(n));

function charactersOf(paths: string[]): Set<string> {
  const chars = new Set<string>();
  for (const p of paths) for (const ch of readFileSync(p, 'utf8')) if (ch.codePointAt(0)! >= 0xa0) chars.add(ch);
  return chars;
}

let work = '';
function cmap(args: string[]): Set<number> {
  const run = spawnSync(python, [join(frontendDir, 'tools', 'font_cmap.py'), ...args], { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (run.status !== 0) throw new Error(`font_cmap.py failed: ${run.stderr || run.error}`);
  return new Set(JSON.parse(run.stdout) as number[]);
}

describe('the bundled font', () => {
  let subset: Set<number>;
  let shipped: Set<number>;
  let drawable: (chars: Set<string>) => string[];

  beforeAll(() => {
    // The build's own step, cached by its inputs: the font of the texts as they are now.
    const build = spawnSync(process.execPath, [join(frontendDir, 'tools', 'build-font.mjs')], { encoding: 'utf8' });
    if (build.status !== 0) throw new Error(`build-font failed: ${build.stderr}`);
    subset = cmap(['--font', fontFile]);
    shipped = new Set<number>();
    for (const name of readdirSync(fontDir).filter((n) => n.endsWith('.woff2'))) {
      for (const cp of cmap(['--font', join(fontDir, name)])) shipped.add(cp);
    }
    work = mkdtempSync(join(tmpdir(), 'font-test-'));
    drawable = (chars) => {
      const list = join(work, 'chars.txt');
      writeFileSync(list, [...chars].join(''));
      const source = cmap(['--package', pkg, '--chars', list]);
      return [...chars].filter((ch) => source.has(ch.codePointAt(0)!));
    };
  }, 600_000);
  afterAll(() => {
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it.each([
    ['the pages', pageFiles],
    ['the reports', reportFiles],
  ])('draws every character of %s that the source font has', (_, sources) => {
    const chars = charactersOf(sources());
    const wanted = drawable(chars);
    expect(wanted.length).toBeGreaterThan(300);
    expect(wanted.filter((ch) => !subset.has(ch.codePointAt(0)!)).join('')).toBe('');
  });

  it.each([
    ['the pages', pageFiles],
    ['the reports', reportFiles],
    ["the program's messages", programFiles],
  ])('ships a font for every character of %s', (_, sources) => {
    const missing = [...charactersOf(sources())].filter((ch) => !shipped.has(ch.codePointAt(0)!));
    expect(missing.join('')).toBe('');
    // The marks that start the pages' error and state texts.
    expect([...'✗⏳⏸💡↻▾✕➖✓⚠Δ'].filter((ch) => !shipped.has(ch.codePointAt(0)!)).join('')).toBe('');
  });

  it('draws the full-width punctuation and curly quotes', () => {
    expect([...PUNCTUATION].filter((ch) => !subset.has(ch.codePointAt(0)!)).join('')).toBe('');
    // An advertising line as a user writes it.
    expect([...'欲购从速！“限时”'].filter((ch) => !subset.has(ch.codePointAt(0)!)).join('')).toBe('');
  });
});
