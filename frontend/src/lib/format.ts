/** Elapsed time of an activity: "{s} 秒" under 90 seconds, else "{m} 分 {s} 秒". */
export function formatElapsed(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  if (total < 90) return `${total} 秒`;
  return `${Math.floor(total / 60)} 分 ${total % 60} 秒`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "MM-DD HH:mm:ss" in local time for Unix seconds. */
export function formatMonthDayTime(unixSeconds: number): string {
  const d = new Date(unixSeconds * 1000);
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** "MM-DD HH:mm" in local time for Unix seconds. */
export function formatShortTime(unixSeconds: number): string {
  const d = new Date(unixSeconds * 1000);
  return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "YYYY-MM-DD HH:mm" in local time for Unix seconds. */
export function formatDateTime(unixSeconds: number): string {
  const d = new Date(unixSeconds * 1000);
  return `${d.getFullYear()}-${formatShortTime(unixSeconds)}`;
}

/** "MM-DD HH:mm" in local time, "—" when never. */
export function formatShortTimeOrDash(unixSeconds: number | null | undefined): string {
  return typeof unixSeconds === 'number' && Number.isFinite(unixSeconds) ? formatShortTime(unixSeconds) : '—';
}

/** "YYYY-MM-DD" in local time for Unix seconds. */
export function formatDate(unixSeconds: number): string {
  const d = new Date(unixSeconds * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** "MM-DD" in local time for Unix seconds. */
export function formatMonthDay(unixSeconds: number): string {
  const d = new Date(unixSeconds * 1000);
  return `${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** Bytes as megabytes with one decimal. */
export function formatMegabytes(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(1);
}

/** The clock in whole seconds, as the backend's timestamps count. */
export const nowSeconds = (): number => Math.floor(Date.now() / 1000);
