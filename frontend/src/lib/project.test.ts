import { describe, expect, it } from 'vitest';
import type { QuestionItem } from '../api/types';
import { pageFromHash, pageHash } from './pages';
import { keepSameNames, keepUnchanged } from './project';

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
});
