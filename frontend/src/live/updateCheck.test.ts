import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateCheckResult } from '../api/types';
import { setTransport } from '../lib/bridge';
import { createTestTransport, type TestTransport } from '../lib/testTransport';
import { CHECK_INTERVAL_MS, startUpdateCheck, useUpdateNotice } from './updateCheck';

const UPDATE: UpdateCheckResult = {
  has_update: true,
  current_version: '0.1.52',
  latest_version: '0.1.60',
  release_notes: '修复若干问题',
  download_url: 'https://updates.invalid/v.exe',
  file_size: 1024,
  checksum: 'ab',
  mandatory: false,
};

let stop: () => void = () => undefined;
let t: TestTransport;
const count = (name: string) => t.calls.filter((c) => c.name === name).length;

beforeEach(() => {
  vi.useFakeTimers();
  Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  useUpdateNotice.getState().dismiss();
});
afterEach(() => {
  stop();
  setTransport(null);
  vi.useRealTimers();
});

function start(config: unknown, check: () => unknown = () => UPDATE, now?: () => number, source: unknown = true) {
  t = createTestTransport({ has_update_source: () => source, get_update_config: () => config, check_for_update: check });
  setTransport(t);
  stop = startUpdateCheck(now);
}

describe('background update check', () => {
  it('never asks for an update while auto_check_on_startup is false', async () => {
    start({ auto_check_on_startup: false, last_check_time: null, skip_version: null });
    await vi.advanceTimersByTimeAsync(20_000 + 3 * CHECK_INTERVAL_MS);
    expect(count('get_update_config')).toBe(4);
    expect(count('check_for_update')).toBe(0);
  });

  it('checks 20 s after start and shows the notice when an update exists', async () => {
    start({ auto_check_on_startup: true });
    await vi.advanceTimersByTimeAsync(19_999);
    expect(count('get_update_config')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(count('check_for_update')).toBe(1);
    expect(useUpdateNotice.getState().update).toEqual(UPDATE);
  });

  it('stays silent on failure and tries again 6 h after the end of the attempt', async () => {
    start({ auto_check_on_startup: true }, () => {
      throw '网络不可用';
    });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(count('check_for_update')).toBe(1);
    expect(useUpdateNotice.getState().update).toBeNull();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - 1);
    expect(count('check_for_update')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count('check_for_update')).toBe(2);
  });

  it('runs 30 s after the window shows again when the last attempt is 6 h old, never overlapping', async () => {
    let clock = 0;
    let release: () => void = () => undefined;
    let calls = 0;
    start(
      { auto_check_on_startup: true },
      () => (++calls === 2 ? new Promise((r) => (release = () => r({ ...UPDATE, has_update: false }))) : { ...UPDATE, has_update: false }),
      () => clock,
    );
    const visible = () => document.dispatchEvent(new Event('visibilitychange'));
    visible(); // no attempt has ended yet
    await vi.advanceTimersByTimeAsync(20_000);
    expect(count('check_for_update')).toBe(1);

    clock = CHECK_INTERVAL_MS - 1; // not yet 6 h since the end
    visible();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(count('check_for_update')).toBe(1);

    clock = CHECK_INTERVAL_MS; // the machine slept: 6 h passed although the timer has not fired
    visible();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(count('check_for_update')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count('check_for_update')).toBe(2); // this attempt hangs

    clock = 3 * CHECK_INTERVAL_MS;
    visible();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(count('get_update_config')).toBe(2);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(count('check_for_update')).toBe(2);
  });

  it('asks a build without an update source once, then nothing: no check, no failing call', async () => {
    let clock = 0;
    start({ auto_check_on_startup: true }, () => UPDATE, () => clock, false);
    await vi.advanceTimersByTimeAsync(20_000 + 3 * CHECK_INTERVAL_MS);
    clock = 4 * CHECK_INTERVAL_MS;
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.calls.map((c) => c.name)).toEqual(['has_update_source']);
  });

  it('asks whether there is a source only before the first check', async () => {
    start({ auto_check_on_startup: true }, () => ({ ...UPDATE, has_update: false }));
    await vi.advanceTimersByTimeAsync(20_000 + 2 * CHECK_INTERVAL_MS);
    expect(count('has_update_source')).toBe(1);
    expect(count('check_for_update')).toBe(3);
  });
});
