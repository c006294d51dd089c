// The assistant's chat panel: data and web questions to the mind, browser
// mode driving one tab through the browser agent.
import { Fragment, useEffect, useMemo, useRef, useState } from "react";
import { call, errorText } from "../api";
import { listen } from "../bridge";
import * as C from "../state/chat";
import { IconButton } from "../components/IconButton";
import { Close } from "../components/icons";

interface Props {
  activeTabId: string | undefined;
  onClose: () => void;
  onOpenSettings: () => void;
  // Opens an http(s) address in a new tab.
  onOpenUrl: (url: string) => void;
}

interface ModelInfo {
  id: string;
  name: string;
}

const modes: { id: C.ChatMode; label: string }[] = [
  { id: "vexa", label: "Data" },
  { id: "web", label: "Web" },
  { id: "browser", label: "Browser" },
];

const newChatId = () => `chat-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;

// A reply's text with its links as buttons that open a tab.
function ReplyText({ text, onOpenUrl }: { text: string; onOpenUrl: (url: string) => void }) {
  return (
    <div className="chat-text">
      {C.textParts(text).map((p, i) =>
        p.url === undefined ? (
          p.text
        ) : (
          <button key={i} type="button" className="chat-link" title={p.url} onClick={() => onOpenUrl(p.url)} data-testid="chat-link">
            {p.text}
          </button>
        ),
      )}
    </div>
  );
}

export function ChatPanel({ activeTabId, onClose, onOpenSettings, onOpenUrl }: Props) {
  const [state, setState] = useState<C.ChatState>(C.empty);
  const [mode, setMode] = useState<C.ChatMode>("vexa");
  const [demo, setDemo] = useState(true);
  const [text, setText] = useState("");
  const [models, setModels] = useState<ModelInfo[]>([]);
  const [model, setModel] = useState("");
  const [turnError, setTurnError] = useState<C.TurnErrorView | null>(null);
  const [chatId] = useState(newChatId);
  const pickerRef = useRef<HTMLSelectElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const stops = [
      listen<C.AgentResponse>("agent:response", (e) => setState((s) => C.responded(s, e.payload))),
      listen<C.AgentErrorEvent>("agent:error", (e) => setState((s) => C.errored(s, e.payload))),
      listen<C.AgentSearching>("agent:searching", (e) => setState((s) => C.searching(s, e.payload))),
      listen<C.AgentActionResult>("agent:action_result", (e) => setState((s) => C.resulted(s, e.payload))),
      listen<C.StepEvent>("chat-browser:step", (e) => {
        if (e.payload.chatId === chatId) setState((s) => C.stepped(s, e.payload));
      }),
    ];
    call("agent_get_models")
      .then((list) => setModels((list as ModelInfo[]).filter((m) => typeof m?.id === "string")))
      .catch(() => setModels([]));
    return () => stops.forEach((p) => p.then((un) => un()).catch(() => undefined));
  }, [chatId]);

  useEffect(() => {
    listRef.current?.scrollTo({ top: listRef.current.scrollHeight });
  }, [state.entries, state.turns]);

  const pickModel = (id: string) => {
    setModel(id);
    call("agent_set_model", { agentId: "orvane", model: id }).catch(() => undefined);
  };

  const send = async () => {
    const message = text;
    if (!C.canSend(state, message)) return;
    setText("");
    setTurnError(null);
    setState((s) => C.sent(s, message));
    if (mode === "browser") {
      try {
        const r = (await call("agent_browser_turn", {
          chatId,
          tabId: state.tabId ? undefined : activeTabId,
          text: message,
          model: C.modelArg(model),
        })) as C.BrowserTurnResult;
        setState((s) => C.browserAnswered(s, r));
      } catch (e) {
        const view = C.turnError(errorText(e));
        setTurnError(view);
        setState((s) => C.settled(s, view.text));
      }
      return;
    }
    try {
      await call("agent_send_text", { content: message, mode, agentId: "orvane", demoMode: demo });
      setState((s) => C.settled(s, null));
    } catch (e) {
      setState((s) => C.settled(s, errorText(e)));
    }
  };

  const stop = () => call("agent_browser_stop", { chatId }).catch(() => undefined);
  const reset = () =>
    call("agent_browser_reset", { chatId })
      .then(() => {
        setState(C.browserReset());
        setTurnError(null);
      })
      .catch((e) => setState((s) => C.settled(s, errorText(e))));

  const running = state.pending && mode === "browser";
  // Each turn's steps under the message that started it, before its reply.
  const turnsAfter = useMemo(() => {
    const at = new Map<number, { id: string; steps: C.Step[] }[]>();
    for (const id of state.turnOrder) {
      const n = state.turnAt[id] ?? state.entries.length;
      at.set(n, [...(at.get(n) ?? []), { id, steps: state.turns[id] }]);
    }
    return at;
  }, [state.turnOrder, state.turns, state.turnAt, state.entries.length]);
  const stepLists = (n: number) =>
    (turnsAfter.get(n) ?? []).map((t) => (
      <ol key={t.id} className="chat-steps" data-testid="chat-steps">
        {t.steps.map((s) => (
          <li key={s.index} className={`chat-step chat-step-${s.status}`} data-testid="chat-step">
            <span className="chat-step-tool">{s.tool}</span> <span className="chat-step-args">{s.args}</span>
            {s.result && <div className="chat-step-result">{s.result}</div>}
            {s.errorCode && <div className="chat-step-code">{s.errorCode}</div>}
          </li>
        ))}
      </ol>
    ));

  return (
    <aside className="side-panel chat-panel" aria-label="Assistant" data-testid="chat-panel">
      <div className="side-head">
        <h2 className="side-title">Assistant</h2>
        <IconButton label="Close assistant" onClick={onClose} testid="chat-close">
          <Close />
        </IconButton>
      </div>
      <div className="chat-controls">
        <div className="chat-modes" role="radiogroup" aria-label="Mode">
          {modes.map((m) => (
            <button
              key={m.id}
              type="button"
              role="radio"
              aria-checked={mode === m.id}
              className={`button button-small${mode === m.id ? " is-on" : ""}`}
              onClick={() => setMode(m.id)}
              disabled={state.pending}
              data-testid={`chat-mode-${m.id}`}
            >
              {m.label}
            </button>
          ))}
        </div>
        {mode !== "browser" && (
          <label className="chat-demo">
            <input type="checkbox" checked={demo} onChange={(e) => setDemo(e.target.checked)} data-testid="chat-demo" /> Demo
            Mode
          </label>
        )}
        <select
          ref={pickerRef}
          className="chat-model"
          value={model}
          onChange={(e) => pickModel(e.target.value)}
          aria-label="Model"
          data-testid="chat-model"
        >
          <option value="">Default model</option>
          {models.map((m) => (
            <option key={m.id} value={m.id}>
              {m.name || m.id}
            </option>
          ))}
        </select>
      </div>
      {mode === "browser" && (
        <div className="chat-browser" data-testid="chat-browser">
          <div className="chat-browser-grant">
            <span data-testid="chat-tab">{state.tabId ? `Tab ${state.tabId}` : "No tab yet"}</span>
            <span data-testid="chat-sites">{state.origins.length ? state.origins.join(", ") : "no sites yet"}</span>
          </div>
          <div className="chat-browser-actions">
            <button className="button button-small" onClick={stop} disabled={!running} data-testid="chat-stop">
              Stop
            </button>
            <button className="button button-small" onClick={reset} disabled={running} data-testid="chat-reset">
              Reset
            </button>
          </div>
        </div>
      )}
      <div className="chat-list" ref={listRef} data-testid="chat-list">
        {stepLists(0)}
        {state.entries.map((e, i) => (
          <Fragment key={i}>
            <div className={`chat-entry chat-${e.role}`} data-testid={`chat-${e.role}`}>
              {e.role === "assistant" ? <ReplyText text={e.text} onOpenUrl={onOpenUrl} /> : e.text && <div className="chat-text">{e.text}</div>}
              {e.links && (
                <ul className="chat-results">
                  {e.links.map((l) => (
                    <li key={l.url}>
                      <button type="button" className="chat-link" title={l.url} onClick={() => onOpenUrl(l.url)} data-testid="chat-result">
                        {l.title}
                      </button>
                    </li>
                  ))}
                </ul>
              )}
              {e.usage && <div className="chat-usage">{e.usage}</div>}
            </div>
            {stepLists(i + 1)}
          </Fragment>
        ))}
        {state.searching !== null && (
          <div className="chat-searching" data-testid="chat-searching">
            Searching for {state.searching}…
          </div>
        )}
        {turnError?.action && (
          <button
            className="button button-small"
            onClick={() => (turnError.action === "settings" ? onOpenSettings() : pickerRef.current?.focus())}
            data-testid="chat-error-action"
          >
            {turnError.action === "settings" ? "Open Settings" : "Pick another model"}
          </button>
        )}
      </div>
      <form
        className="chat-input"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <textarea
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void send();
            }
          }}
          placeholder={mode === "browser" ? "Tell the assistant what to do in this tab" : "Ask the assistant"}
          aria-label="Message"
          data-testid="chat-text"
        />
        <button className="button" type="submit" disabled={!C.canSend(state, text)} data-testid="chat-send">
          {state.pending ? "…" : "Send"}
        </button>
      </form>
    </aside>
  );
}
