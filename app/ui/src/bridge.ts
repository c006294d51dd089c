// The interface's only way into the core: commands by name with a JSON
// object, and events delivered by the core through __orvaneDispatch.

type IpcCallback = (ok: boolean, replyJson: string) => void;
type IpcFunction = (cmd: string, payloadJson: string, callback: IpcCallback) => void;

interface BridgeGlobals {
  __orvaneIpc?: IpcFunction;
  __orvaneDispatch?: (event: string, payloadJson: string) => void;
}

export interface OrvaneEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: OrvaneEvent<T>) => void;
export type UnlistenFn = () => void;

const globals = globalThis as typeof globalThis & BridgeGlobals;

function parseReply(replyJson: string): unknown {
  return replyJson === "" ? undefined : JSON.parse(replyJson);
}

function errorText(replyJson: string): string {
  try {
    const value = parseReply(replyJson);
    return typeof value === "string" ? value : replyJson;
  } catch {
    return replyJson;
  }
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const ipc = globals.__orvaneIpc;
    if (typeof ipc !== "function") {
      reject("IPC is not available");
      return;
    }
    let payload: string;
    try {
      payload = JSON.stringify(args);
    } catch (e) {
      reject(`arguments of ${cmd} are not JSON: ${String(e)}`);
      return;
    }
    try {
      ipc(cmd, payload, (ok, replyJson) => {
        if (!ok) {
          reject(errorText(replyJson));
          return;
        }
        try {
          resolve(parseReply(replyJson) as T);
        } catch {
          reject(`malformed reply to ${cmd}`);
        }
      });
    } catch (e) {
      reject(e instanceof Error ? e.message : String(e));
    }
  });
}

// One registration with the core per event name, however many local handlers.
interface Registration {
  handlers: Set<EventHandler<unknown>>;
  ready: Promise<void>;
}

const registrations = new Map<string, Registration>();

function dispatch(event: string, payloadJson: string): void {
  const registration = registrations.get(event);
  if (!registration) return;
  let payload: unknown;
  try {
    payload = parseReply(payloadJson);
  } catch {
    console.error(`orvane: malformed payload for event ${event}`);
    return;
  }
  // A snapshot, so handlers may unlisten while the event is delivered.
  for (const handler of [...registration.handlers]) {
    try {
      handler({ event, payload });
    } catch (e) {
      console.error(`orvane: handler of ${event} failed`, e);
    }
  }
}

if (!Object.prototype.hasOwnProperty.call(globals, "__orvaneDispatch")) {
  Object.defineProperty(globals, "__orvaneDispatch", {
    value: dispatch,
    writable: false,
    enumerable: false,
    configurable: false,
  });
}

export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const own = handler as EventHandler<unknown>;
  let registration = registrations.get(event);
  if (!registration) {
    const fresh: Registration = { handlers: new Set(), ready: Promise.resolve() };
    fresh.ready = invoke<void>("plugin:event|listen", { event }).catch((e: unknown) => {
      if (registrations.get(event) === fresh) registrations.delete(event);
      throw e;
    });
    registrations.set(event, fresh);
    registration = fresh;
  }
  registration.handlers.add(own);
  try {
    await registration.ready;
  } catch (e) {
    registration.handlers.delete(own);
    throw e;
  }
  const current = registration;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    current.handlers.delete(own);
    if (current.handlers.size === 0 && registrations.get(event) === current) {
      registrations.delete(event);
      invoke<void>("plugin:event|unlisten", { event }).catch((e: unknown) =>
        console.error(`orvane: unlisten ${event} failed: ${String(e)}`),
      );
    }
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit", { event, payload: payload ?? null });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>("plugin:event|emit_to", { target, event, payload: payload ?? null });
}
