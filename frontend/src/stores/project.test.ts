import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../lib/bridge';
import { createTestTransport } from '../lib/testTransport';
import { ACTIVE_PROJECT_KEY, useProjects } from './project';

const A = { id: 'a', name: '项目 A', brandName: 'A' };
const B = { id: 'b', name: '项目 B', brandName: 'B' };

function reset() {
  localStorage.clear();
  useProjects.setState({ projects: [], activeId: '', loaded: false, error: '' });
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

  it('a failing list keeps the list it had and the stored choice, and says why until a load works', async () => {
    localStorage.setItem(ACTIVE_PROJECT_KEY, 'b');
    let fail = true;
    setTransport(
      createTestTransport({
        list_projects: () => {
          if (fail) throw '数据库不可用';
          return [A, B];
        },
      }),
    );
    await useProjects.getState().load();
    expect(useProjects.getState()).toMatchObject({ projects: [], error: '数据库不可用', loaded: true });
    expect(localStorage.getItem(ACTIVE_PROJECT_KEY)).toBe('b');
    fail = false;
    await useProjects.getState().load();
    expect(useProjects.getState()).toMatchObject({ projects: [A, B], activeId: 'b', error: '' });
    fail = true;
    await useProjects.getState().load();
    expect(useProjects.getState()).toMatchObject({ projects: [A, B], activeId: 'b', error: '数据库不可用' });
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
