import { listen, type Unlisten } from './bridge';

/** Files dropped on the desktop window arrive with their paths as a window event; a browser tab never sees them. */
export function onDesktopFileDrop(cb: (paths: string[]) => void): Unlisten {
  const handler = (payload: unknown) => {
    const paths = (payload as { paths?: unknown })?.paths;
    if (Array.isArray(paths)) cb(paths.filter((p): p is string => typeof p === 'string'));
  };
  return listen('drag-drop', handler);
}

/** The first dropped path that names an .xlsx workbook. */
export function firstXlsx(paths: string[]): string | null {
  return paths.find((p) => p.endsWith('.xlsx')) ?? null;
}
