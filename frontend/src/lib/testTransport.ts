// An in-memory transport for unit tests: command handlers by name and events pushed by the test.
import type { Args, Transport } from './bridge';

export type Handler = (args: Args) => unknown;

export interface TestTransport extends Transport {
  calls: { name: string; args: Args }[];
  handlers: Map<string, Handler>;
  on(name: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
}

export function createTestTransport(handlers: Record<string, Handler> = {}): TestTransport {
  const map = new Map<string, Handler>(Object.entries(handlers));
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: { name: string; args: Args }[] = [];
  return {
    calls,
    handlers: map,
    on(name, handler) {
      map.set(name, handler);
    },
    emit(event, payload) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    },
    async invoke(name, args) {
      calls.push({ name, args });
      const handler = map.get(name);
      if (!handler) throw `Command ${name} not found`;
      // A handler signals failure by throwing its error text, as the backend does.
      return await handler(args);
    },
    listen(event, cb) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(cb);
      return () => set.delete(cb);
    },
  };
}
