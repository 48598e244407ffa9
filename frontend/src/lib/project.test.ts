import { describe, expect, it, vi } from 'vitest';
import type { QuestionItem } from '../api/types';
import { hashParams, pageFromHash, pageHash } from './pages';
import { afterQuiet, coalesce, keepSameNames, keepUnchanged, verificationFileText, withQuestion } from './project';

const q = (id: string, over: Partial<QuestionItem> = {}): QuestionItem => ({
  id,
  question: `问题${id}`,
  questionType: 'category',
  enabled: true,
  group: 'general',
  ...over,
});

describe('a reloaded question list', () => {
  it('keeps every unchanged question as the same object, so only the changed row renders again', () => {
    const prev = [q('1'), q('2'), q('3')];
    const next = keepUnchanged(prev, [q('1'), q('2', { enabled: false }), q('3'), q('4')]);
    expect(next[0]).toBe(prev[0]);
    expect(next[1]).not.toBe(prev[1]);
    expect(next[1].enabled).toBe(false);
    expect(next[2]).toBe(prev[2]);
    expect(next[3].id).toBe('4');
  });

  it('is the same list when nothing changed, and follows a removal', () => {
    const prev = [q('1'), q('2')];
    expect(keepUnchanged(prev, [q('1'), q('2')])).toBe(prev);
    expect(keepUnchanged(prev, [q('2')])).toEqual([prev[1]]);
    const groups = ['a', 'b'];
    expect(keepSameNames(groups, ['a', 'b'])).toBe(groups);
    expect(keepSameNames(groups, ['a'])).toEqual(['a']);
  });
});

describe('reading the list back after changes', () => {
  it('runs once at a time: calls made meanwhile share one more run, later calls start a new one', async () => {
    const ends: (() => void)[] = [];
    let runs = 0;
    const read = coalesce(() => {
      runs += 1;
      return new Promise<void>((r) => ends.push(r));
    });
    const first = read();
    const [second, third] = [read(), read()];
    expect(second).toBe(third);
    expect(runs).toBe(1);
    ends.shift()!();
    await first;
    await Promise.resolve();
    expect(runs).toBe(2);
    ends.shift()!();
    await second;
    void read();
    expect(runs).toBe(3);
    ends.shift()!();
  });

  it('still runs the queued read when the one under way failed', async () => {
    let runs = 0;
    let fail: (e: unknown) => void = () => undefined;
    const read = coalesce(() => {
      runs += 1;
      return runs === 1 ? new Promise<void>((_, reject) => (fail = reject)) : Promise.resolve();
    });
    const first = read();
    const queued = read();
    fail('db down');
    await expect(first).rejects.toBe('db down');
    await queued;
    expect(runs).toBe(2);
  });

  it('waits for a pause in the changes, runs once for a burst, and not at all once cancelled', () => {
    vi.useFakeTimers();
    try {
      let runs = 0;
      const quiet = afterQuiet(() => (runs += 1), 250);
      quiet.call();
      vi.advanceTimersByTime(200);
      quiet.call();
      vi.advanceTimersByTime(200);
      expect(runs).toBe(0);
      vi.advanceTimersByTime(50);
      expect(runs).toBe(1);
      quiet.call();
      quiet.cancel();
      vi.advanceTimersByTime(1000);
      expect(runs).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('changes one question as confirmed and keeps the others, or nothing for an unknown id', () => {
    const prev = [q('1'), q('2')];
    const next = withQuestion(prev, '2', { enabled: false });
    expect(next[0]).toBe(prev[0]);
    expect(next[1]).toEqual({ ...prev[1], enabled: false });
    expect(withQuestion(prev, '9', { enabled: false })).toBe(prev);
  });
});

describe('the page in the address hash', () => {
  it.each([
    ['#/dashboard', 'dashboard'],
    ['#/content-factory', 'content-factory'],
    ['#dashboard', 'dashboard'],
    ['#/settings&x=1', 'settings'],
    ['', null],
    ['#/nowhere', null],
    ['#token=abc', null],
  ])('%j names %j', (hash, page) => {
    expect(pageFromHash(hash)).toBe(page);
  });

  it('writes a hash it reads back', () => {
    expect(pageFromHash(pageHash('audit'))).toBe('audit');
  });

  it('keeps a page\'s own settings after the page, leaving empty ones out', () => {
    const hash = pageHash('dashboard', new URLSearchParams({ tab: 'competition', detail: '' }));
    expect(hash).toBe('#/dashboard?tab=competition');
    expect(pageFromHash(hash)).toBe('dashboard');
    expect(hashParams(hash).get('tab')).toBe('competition');
    expect(hashParams('#/dashboard').get('tab')).toBeNull();
  });
});

describe('verification file', () => {
  it('reads the token out of the file name, and nothing out of other names', () => {
    const token = '0123456789abcdef0123456789abcdef';
    expect(verificationFileText(`veltora-verification-${token}.txt`)).toBe(token);
    for (const name of ['veltora-verification-*.txt', `x-${token}.txt`, `veltora-verification-${token}.txt.exe`, '']) {
      expect(verificationFileText(name)).toBeNull();
    }
  });
});
