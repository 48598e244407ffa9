// Makes public/fonts/NotoSansSC-App.woff2: the interface's characters (every character written in the
// source, the entry page and the sources of ../src/reports), printable ASCII, the full-width and CJK
// punctuation and the common Chinese characters, cut from the variable Noto Sans SC package. Then
// public/fonts/VLTR-Symbols.woff2: those of the characters that Noto Sans SC lacks (marks, arrows,
// the hourglass and the bulb, Greek), cut from Debian's Symbola (fonts-symbola), so that no symbol
// depends on the machine's own fonts. The results are cached by the hash of their inputs, so
// unchanged builds skip them.
import { createHash } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const pkg = join(root, 'node_modules/@fontsource-variable/noto-sans-sc');
const out = join(root, 'public/fonts/NotoSansSC-App.woff2');
const symbolsOut = join(root, 'public/fonts/VLTR-Symbols.woff2');
const symbola = process.env.VELTORA_SYMBOLA ?? '/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf';
const cacheDir = join(root, 'node_modules/.cache/veltora-font');
// The report pages embed this font too; their sources hold every report, chart and prompt text. The
// rest of the program's sources hold the messages, notes and rule texts the pages show.
const reportDir = join(root, '../src/reports');
const programDir = join(root, '../src');
// Full-width and CJK punctuation, dashes, quotes and ellipsis: user texts shown on the pages and in the
// reports (an article under check, a question) use them whether or not the program's own texts do.
const PUNCTUATION_RANGES = [
  [0x2010, 0x2027],
  [0x2030, 0x203b],
  [0x3000, 0x303f],
  [0xff01, 0xff65],
  [0xffe0, 0xffe6],
];

function sourceFiles(dir, pattern = /\.(tsx?|css)$/) {
  const files = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) files.push(...sourceFiles(path, pattern));
    else if (pattern.test(name) && !/\.test\.tsx?$/.test(name)) files.push(path);
  }
  return files.sort();
}

function interfaceCharacters() {
  const chars = new Set();
  for (let c = 0x20; c < 0x7f; c++) chars.add(String.fromCharCode(c));
  for (const [lo, hi] of PUNCTUATION_RANGES) for (let c = lo; c <= hi; c++) chars.add(String.fromCodePoint(c));
  const reportTexts = existsSync(reportDir)
    ? readdirSync(reportDir).filter((name) => /\.(h|cpp)$/.test(name)).sort().map((name) => join(reportDir, name))
    : [];
  const programTexts = existsSync(programDir) ? sourceFiles(programDir, /\.(h|cpp|json)$/) : [];
  const files = [join(root, 'index.html'), ...sourceFiles(join(root, 'src')), ...reportTexts, ...programTexts];
  const texts = files.map((f) => readFileSync(f, 'utf8'));
  for (const text of texts) for (const ch of text) if (ch.codePointAt(0) >= 0xa0) chars.add(ch);
  return [...chars].sort().join('');
}

function python() {
  if (process.env.VELTORA_PYTHON) return process.env.VELTORA_PYTHON;
  // Debian's interpreter carries python3-fonttools; a python3 earlier on PATH may not.
  return existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
}

function run(args, needs) {
  const done = spawnSync(python(), args, { stdio: 'inherit' });
  if (done.error || done.status !== 0) {
    console.error(`build-font: subsetting failed (needs ${needs})`);
    process.exit(1);
  }
}

function place(cached, target) {
  mkdirSync(dirname(target), { recursive: true });
  if (!existsSync(target) || !readFileSync(target).equals(readFileSync(cached))) copyFileSync(cached, target);
}

const chars = interfaceCharacters();
const script = join(root, 'tools/subset_font.py');
const pkgVersion = JSON.parse(readFileSync(join(pkg, 'package.json'), 'utf8')).version;
const hash = createHash('sha256').update(chars).update(readFileSync(script)).update(pkgVersion).digest('hex').slice(0, 16);
const cached = join(cacheDir, `${hash}.woff2`);
mkdirSync(cacheDir, { recursive: true });
const charsFile = join(cacheDir, `${hash}.txt`);
writeFileSync(charsFile, chars);

if (!existsSync(cached)) {
  run([script, '--package', pkg, '--chars', charsFile, '--common-chinese', '--out', cached], 'python3-fonttools and python3-brotli');
}
place(cached, out);

if (!existsSync(symbola)) {
  console.error(`build-font: ${symbola} is missing (install fonts-symbola)`);
  process.exit(1);
}
const symbolsScript = join(root, 'tools/subset_symbols.py');
const symbolsHash = createHash('sha256')
  .update(hash)
  .update(readFileSync(symbolsScript))
  .update(readFileSync(symbola))
  .digest('hex')
  .slice(0, 16);
const symbolsCached = join(cacheDir, `symbols-${symbolsHash}.woff2`);
if (!existsSync(symbolsCached)) {
  run([symbolsScript, '--font', symbola, '--chars', charsFile, '--besides', cached, '--out', symbolsCached], 'fonts-symbola and python3-fonttools');
}
place(symbolsCached, symbolsOut);
