// Reads [{cron, zone, now, days}] as JSON on standard input and prints, for each, the fire times
// (Unix seconds) that the croner package computes with the day fields ANDed: after `now`, up to
// now + days x 86400 inclusive, at most 62.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const require = createRequire(new URL('../e2e/package.json', import.meta.url));
const { Cron } = require('croner');

const cases = JSON.parse(readFileSync(0, 'utf8'));
const out = cases.map(({ cron, zone, now, days }) => {
  const end = now + days * 86400;
  const job = new Cron(cron, { timezone: zone, legacyMode: false, paused: true });
  const fires = [];
  let from = new Date(now * 1000);
  while (fires.length < 62) {
    const next = job.nextRun(from);
    if (!next) break;
    const t = Math.floor(next.getTime() / 1000);
    if (t > end) break;
    fires.push(t);
    from = next;
  }
  return fires;
});
process.stdout.write(JSON.stringify(out));
