import { useCallback, useEffect, useState, type DragEvent } from "react";
import { call, errorText, isRefused, type FeatureSet } from "../api";
import type { Browser } from "../browser";
import type { BrowserProfileInfo, ProfileRequest } from "../records";
import { profileLabel, tabTitle, type Tab } from "../state/tabs";
import { Box, Chevron, Close, Globe, Mark, Mask, Plus } from "./icons";
import { Popover } from "./Popover";
import { TabMarks } from "../devmode/TabSharing";

interface Props {
  browser: Browser;
  features: FeatureSet;
  onNewTab: (profile?: ProfileRequest) => void;
  cover: (on: boolean) => void;
}

function ProfileIcon({ profile }: { profile: ProfileRequest }) {
  if (profile.kind === "Ephemeral") return <Mask className="tab-profile" />;
  if (profile.kind === "Project") return <Box className="tab-profile" />;
  return <Globe className="tab-favicon" />;
}

function TabItem({ tab, index, active, browser, dragging, setDragging }: {
  tab: Tab;
  index: number;
  active: boolean;
  browser: Browser;
  dragging: number | null;
  setDragging: (i: number | null) => void;
}) {
  const [over, setOver] = useState<"before" | "after" | null>(null);
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setOver(null);
    if (dragging === null) return;
    const slot = over === "after" ? index + 1 : index;
    browser.moveTab(dragging, dragging < slot ? slot - 1 : slot);
    setDragging(null);
  };
  const title = tabTitle(tab);
  return (
    <div
      role="tab"
      aria-selected={active}
      tabIndex={active ? 0 : -1}
      className={`tab${active ? " is-active" : ""}${over ? ` drop-${over}` : ""}${dragging === index ? " is-dragging" : ""}`}
      data-testid="tab"
      data-tab-id={tab.id}
      title={tab.url || "New tab"}
      draggable
      onDragStart={(e) => {
        e.dataTransfer.effectAllowed = "move";
        e.dataTransfer.setData("text/x-orvane-tab", tab.id);
        setDragging(index);
      }}
      onDragEnd={() => setDragging(null)}
      onDragOver={(e) => {
        if (dragging === null) return;
        e.preventDefault();
        const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
        setOver(e.clientX < r.left + r.width / 2 ? "before" : "after");
      }}
      onDragLeave={() => setOver(null)}
      onDrop={onDrop}
      onMouseDown={(e) => {
        if (e.button === 1) {
          e.preventDefault();
          browser.closeTab(tab.id);
        }
      }}
      onClick={() => browser.selectTab(tab.id)}
    >
      {tab.loading ? <span className="spinner" aria-label="Loading" /> : <ProfileIcon profile={tab.profile} />}
      <span className="tab-title">{title}</span>
      {tab.profile.kind !== "Default" && <span className="tab-badge">{profileLabel(tab.profile)}</span>}
      <TabMarks tabId={tab.id} title={title} />
      <button
        className="tab-close"
        aria-label={`Close ${title}`}
        data-testid="tab-close"
        onClick={(e) => {
          e.stopPropagation();
          browser.closeTab(tab.id);
        }}
      >
        <Close width={12} height={12} />
      </button>
    </div>
  );
}

function ProfileMenu({ onPick, onClose, cover, canList }: {
  onPick: (p: ProfileRequest) => void;
  onClose: () => void;
  cover: (on: boolean) => void;
  canList: boolean;
}) {
  const [projects, setProjects] = useState<BrowserProfileInfo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [id, setId] = useState("");
  const load = useCallback(() => {
    if (!canList) return;
    call("browser_profiles_list").then(setProjects, (e: unknown) => {
      if (!isRefused(e, "browser_profiles_list")) setError(errorText(e));
    });
  }, [canList]);
  useEffect(load, [load]);
  return (
    <Popover onClose={onClose} cover={cover} className="menu profile-menu" label="Open a tab on a profile">
      <button className="menu-item" onClick={() => onPick({ kind: "Default" })}>
        <Globe /> <span>New tab</span> <kbd>Ctrl+T</kbd>
      </button>
      <button className="menu-item" onClick={() => onPick({ kind: "Ephemeral" })} data-testid="new-private-tab">
        <Mask /> <span>New private tab</span> <kbd>Ctrl+Shift+N</kbd>
      </button>
      {canList && (
        <>
          <div className="menu-heading">Project profiles</div>
          {projects?.map((p) => (
            <button key={p.id} className="menu-item" onClick={() => onPick({ kind: "Project", id: p.id, label: p.label })}>
              <Box /> <span>{p.label}</span>
              {p.inUse && <span className="menu-note">{p.openTabs.length} open</span>}
            </button>
          ))}
          {projects && projects.length === 0 && <div className="menu-empty">Each project keeps its own cookies and storage.</div>}
          <form
            className="menu-form"
            onSubmit={(e) => {
              e.preventDefault();
              if (id.trim()) onPick({ kind: "Project", id: id.trim(), label: id.trim() });
            }}
          >
            <input
              className="field field-small"
              placeholder="New project, e.g. client-a"
              value={id}
              onChange={(e) => setId(e.target.value)}
              aria-label="Project profile name"
              data-testid="project-name"
            />
            <button className="button button-small" type="submit" disabled={!id.trim()}>
              Open
            </button>
          </form>
          {error && <div className="inline-error">{error}</div>}
        </>
      )}
    </Popover>
  );
}

export function TabStrip({ browser, features, onNewTab, cover }: Props) {
  const [dragging, setDragging] = useState<number | null>(null);
  const [menu, setMenu] = useState(false);
  const { tabs, activeId } = browser.state;
  return (
    <div className="tabstrip">
      <div className="brand" title="Orvane">
        <Mark size={18} />
      </div>
      <div className="tabs" role="tablist" aria-label="Tabs">
        {tabs.map((t, i) => (
          <TabItem
            key={t.id}
            tab={t}
            index={i}
            active={t.id === activeId}
            browser={browser}
            dragging={dragging}
            setDragging={setDragging}
          />
        ))}
        <div className="tab-actions">
          <button className="icon-button" aria-label="New tab" title="New tab (Ctrl+T)" onClick={() => onNewTab()} data-testid="new-tab">
            <Plus />
          </button>
          <button
            className={`icon-button icon-button-narrow${menu ? " is-on" : ""}`}
            aria-label="Open a tab on another profile"
            title="Open a tab on another profile"
            aria-expanded={menu}
            onClick={() => setMenu((m) => !m)}
            data-testid="profile-menu"
          >
            <Chevron width={14} height={14} />
          </button>
          {menu && (
            <ProfileMenu
              cover={cover}
              canList={features.tabs}
              onClose={() => setMenu(false)}
              onPick={(p) => {
                setMenu(false);
                onNewTab(p);
              }}
            />
          )}
        </div>
      </div>
    </div>
  );
}
