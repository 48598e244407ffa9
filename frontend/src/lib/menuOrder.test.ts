import { describe, expect, it } from 'vitest';
import { computeMenuOrder, moveItem } from './menuOrder';
import { PAGE_IDS } from './pages';

const DEFAULT = [...PAGE_IDS];

describe('computeMenuOrder', () => {
  it.each([
    ['empty list gives the default order', [], DEFAULT],
    ['nothing stored gives the default order', null, DEFAULT],
    ['a full custom order is kept', ['settings', 'home', 'dashboard', 'project', 'audit', 'source', 'automation', 'content-factory'],
      ['settings', 'home', 'dashboard', 'project', 'audit', 'source', 'automation', 'content-factory']],
    ['missing home goes first', ['dashboard', 'project', 'audit', 'source', 'automation', 'content-factory', 'settings'], DEFAULT],
    ['an unknown id disappears', ['home', 'dashboard', 'reports', 'project', 'audit', 'source', 'automation', 'content-factory', 'settings'], DEFAULT],
    ['non-text entries disappear', ['home', 3, null, 'dashboard'], DEFAULT],
    ['duplicates keep their first place', ['home', 'settings', 'home', 'dashboard', 'settings'],
      ['home', 'settings', 'dashboard', 'project', 'audit', 'source', 'automation', 'content-factory']],
    ['a page added later is appended', ['source', 'home', 'dashboard', 'project', 'audit', 'automation', 'content-factory'],
      ['source', 'home', 'dashboard', 'project', 'audit', 'automation', 'content-factory', 'settings']],
    ['a missing content page goes right after automation', ['home', 'automation', 'dashboard', 'project', 'audit', 'source', 'settings'],
      ['home', 'automation', 'content-factory', 'dashboard', 'project', 'audit', 'source', 'settings']],
    ['a content page after settings moves after automation', ['home', 'dashboard', 'project', 'audit', 'source', 'automation', 'settings', 'content-factory'], DEFAULT],
    ['a content page after settings stays when automation is absent from the list',
      ['home', 'dashboard', 'settings', 'content-factory'],
      ['home', 'dashboard', 'settings', 'content-factory', 'project', 'audit', 'source', 'automation']],
    ['missing content page without automation: automation appended first, content page after it',
      ['home', 'settings'],
      ['home', 'settings', 'dashboard', 'project', 'audit', 'source', 'automation', 'content-factory']],
  ])('%s', (_name, stored, expected) => {
    expect(computeMenuOrder(stored as unknown[] | null)).toEqual(expected);
  });
});

describe('moveItem', () => {
  it.each([
    ['down', 'home', 'project', ['dashboard', 'project', 'home', 'audit']],
    ['up', 'audit', 'dashboard', ['home', 'audit', 'dashboard', 'project']],
    ['onto itself', 'project', 'project', ['home', 'dashboard', 'project', 'audit']],
  ] as const)('moves an item %s to the place of another', (_n, from, to, expected) => {
    expect(moveItem(['home', 'dashboard', 'project', 'audit'], from, to)).toEqual(expected);
  });
});
