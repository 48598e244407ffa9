import { useRead, type Read } from '../../hooks/useRead';

export type PanelData<T> = Read<T>;

/**
 * One panel's data: loaded on show and again whenever `version` (the data-version counter) or the
 * project changes; a failed load keeps what the panel showed.
 */
export function usePanelData<T>(load: () => Promise<T>, projectId: string, version: number): PanelData<T> {
  return useRead(load, projectId, version);
}
