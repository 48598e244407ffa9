import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../lib/bridge';
import { createTestTransport } from '../lib/testTransport';
import { ACTIVE_PROJECT_KEY, useProjects } from './project';

const A = { id: 'a', name: '项目 A', brandName: 'A' };
const B = { id: 'b', name: '项目 B', brandName: 'B' };

function reset() {
  localStorage.clear();
  useProjects.setState({ projects: [], activeId: '', loaded: false });
}

describe('project store', () => {
  beforeEach(reset);
  afterEach(() => setTransport(null));

  it.each([
    ['the stored project is kept', [A, B], 'b', 'b'],
    ['a deleted active project gives way to the first one', [A, B], 'gone', 'a'],
    ['nothing stored takes the first one', [A, B], null, 'a'],
    ['no projects leaves no active project', [], 'gone', ''],
  ])('%s', async (_name, list, stored, expected) => {
    if (stored !== null) localStorage.setItem(ACTIVE_PROJECT_KEY, stored);
    setTransport(createTestTransport({ list_projects: () => list }));
    await useProjects.getState().load();
    const s = useProjects.getState();
    expect(s.activeId).toBe(expected);
    expect(s.loaded).toBe(true);
    expect(s.projects).toEqual(list);
    expect(localStorage.getItem(ACTIVE_PROJECT_KEY)).toBe(expected);
  });

  it('a failing list leaves the list empty and the stored choice untouched', async () => {
    localStorage.setItem(ACTIVE_PROJECT_KEY, 'b');
    setTransport(createTestTransport({ list_projects: () => { throw '数据库不可用'; } }));
    await useProjects.getState().load();
    expect(useProjects.getState().projects).toEqual([]);
    expect(localStorage.getItem(ACTIVE_PROJECT_KEY)).toBe('b');
  });

  it('setActive ignores ids that are not in the list', async () => {
    setTransport(createTestTransport({ list_projects: () => [A, B] }));
    await useProjects.getState().load();
    useProjects.getState().setActive('zzz');
    expect(useProjects.getState().activeId).toBe('a');
    useProjects.getState().setActive('b');
    expect(useProjects.getState().activeId).toBe('b');
    expect(localStorage.getItem(ACTIVE_PROJECT_KEY)).toBe('b');
  });

  it('an older answer that arrives last does not overwrite a newer one', async () => {
    let release: (v: unknown) => void = () => undefined;
    const slow = new Promise((r) => (release = r));
    let call = 0;
    setTransport(createTestTransport({ list_projects: () => (++call === 1 ? slow.then(() => [A]) : [A, B]) }));
    const first = useProjects.getState().load();
    await useProjects.getState().load();
    release(undefined);
    await first;
    expect(useProjects.getState().projects).toEqual([A, B]);
  });
});
