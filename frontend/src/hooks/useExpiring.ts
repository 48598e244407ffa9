import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';

/**
 * A value that falls back to `empty` `ms` after it was set, when `expires` holds for it
 * (by default: whenever it is not `empty`). A newer value restarts the wait.
 */
export function useExpiring<T>(
  empty: T,
  ms: number,
  expires: (value: T) => boolean = (v) => v !== empty,
): [T, Dispatch<SetStateAction<T>>] {
  const [value, setValue] = useState<T>(empty);
  const emptyRef = useRef(empty);
  const expiresRef = useRef(expires);
  expiresRef.current = expires;
  useEffect(() => {
    if (!expiresRef.current(value)) return;
    const t = setTimeout(() => setValue(emptyRef.current), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return [value, setValue];
}
