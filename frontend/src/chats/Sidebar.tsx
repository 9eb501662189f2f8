// Projects, and the chats of the chosen project: add, choose, rename, delete.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { api, ApiError, type Chat, type Project } from '../api';
import { useI18n } from '../i18n';
import { navigate } from '../router';
import { chatTitle, DEFAULT_CHAT_TITLE } from '../titles';
import { lastActive } from './lastActive';
import { scrollToShow, visibleRows, type RowRange } from './windowing';
import { Icon } from '../components/Icon';

interface Props {
  projects: Project[] | null;
  chats: Chat[] | null;
  onMoreChats?: () => void; // set while more chats wait to be loaded
  projectId?: number;
  chatId?: number;
  runningChatId?: number;
  adding: boolean; // the form that adds a project is open
  onAdding: (open: boolean) => void;
  onProjectAdded: (p: Project) => void;
  onDeleteProject: (p: Project) => void;
  onNewChat: () => void;
  onRenameChat: (chat: Chat, title: string) => Promise<void>;
  onDeleteChat: (chat: Chat) => void;
  onExportChat: (chat: Chat) => void;
}

export function Sidebar(props: Props) {
  const { t } = useI18n();
  const { projects, projectId, adding, onAdding: setAdding } = props;
  const current = projects?.find((p) => p.id === projectId);

  return (
    <nav className="sidebar" aria-label={t('nav.menu')}>
      <section className="projects">
        <div className="section-head">
          <h2>{t('projects.title')}</h2>
          <button type="button" id="add-project-toggle" className="small" onClick={() => setAdding(!adding)} aria-expanded={adding}>
            + {t('projects.add')}
          </button>
        </div>
        {adding && (
          <AddProject
            onDone={(p) => {
              setAdding(false);
              if (p) props.onProjectAdded(p);
            }}
          />
        )}
        {projects && projects.length === 0 && !adding && <p className="muted small">{t('projects.empty')}</p>}
        <ul className="list">
          {projects?.map((p) => (
            <li key={p.id} className={p.id === projectId ? 'selected' : undefined}>
              <a
                href={`/projects/${p.id}`}
                aria-current={p.id === projectId ? 'page' : undefined}
                onClick={(e) => {
                  e.preventDefault();
                  navigate({ projectId: p.id });
                }}
                title={p.is_demo ? t('projects.demoHint') : p.path}
              >
                <span className="name">{p.name || p.path}</span>
                {p.is_demo && <span className="tag">{t('projects.demo')}</span>}
              </a>
              <button type="button" className="icon-button quiet" onClick={() => props.onDeleteProject(p)} aria-label={`${t('projects.delete')}: ${p.name}`} title={t('projects.delete')}>
                <Icon name="trash" />
              </button>
            </li>
          ))}
        </ul>
      </section>
      {current && (
        <section className="chats">
          <div className="section-head">
            <h2>{t('chats.title')}</h2>
            {/* A demonstration takes no new chats: the note below says so, no button offers one. */}
            {!current.is_demo && (
              <button type="button" className="small" onClick={props.onNewChat}>
                + {t('chats.new')}
              </button>
            )}
          </div>
          {current.is_demo && <p className="muted small">{t('chats.demoReadonly')}</p>}
          {props.chats && props.chats.length === 0 && <p className="muted small">{t('chats.empty')}</p>}
          {/* The list scrolls on its own: the projects and "+ New chat" stay in place. */}
          <div className="chat-list-scroll">
            <ChatList chats={props.chats ?? []} onMore={props.onMoreChats} projectId={current.id} readOnly={current.is_demo} chatId={props.chatId} runningChatId={props.runningChatId} onRename={props.onRenameChat} onDelete={props.onDeleteChat} onExport={props.onExportChat} />
          </div>
        </section>
      )}
    </nav>
  );
}

// Rows drawn before the list's place and size are known (a tall window's worth), and beyond
// each edge of the view.
const FIRST_ROWS = 40;
const OVERSCAN = 8;
const MORE_AHEAD = 30;

// A long list is windowed: only the rows in view (and a margin) are in the page, so a project of
// a thousand chats is as quick to show and to update as one of twenty. The sidebar scrolls; the
// list keeps its full height with padding in place of the rows not drawn.
const ChatList = memo(function ChatList({ chats, onMore, projectId, readOnly, chatId, runningChatId, onRename, onDelete, onExport }: { chats: Chat[]; onMore?: () => void; projectId: number; readOnly: boolean; chatId?: number; runningChatId?: number; onRename: (c: Chat, title: string) => Promise<void>; onDelete: (c: Chat) => void; onExport: (c: Chat) => void }) {
  const { t, lang } = useI18n();
  // The rows' times are told again each minute.
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(timer);
  }, []);
  const [editing, setEditing] = useState<number | null>(null);
  const [range, setRange] = useState<RowRange>({ start: 0, end: FIRST_ROWS });
  const listRef = useRef<HTMLUListElement>(null);
  // Measured from a drawn row; until then no room is kept for the rows not drawn.
  const rowHeight = useRef(0);
  const [measured, setMeasured] = useState(0);
  const pendingFocus = useRef<number | null>(null);

  const geometry = useCallback(() => {
    const list = listRef.current;
    const scroller = list && scrollParent(list);
    if (!list || !scroller) return null;
    const row = list.querySelector('li');
    if (row) rowHeight.current = row.getBoundingClientRect().height;
    // Where row 0 is (or would be) in the scrolled content; the padding stands in for the rows above.
    const listTop = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    return { scroller, rowHeight: rowHeight.current, listTop, scrollTop: scroller.scrollTop, viewport: scroller.clientHeight };
  }, []);

  const update = useCallback(() => {
    const g = geometry();
    if (!g || g.rowHeight <= 0) return;
    setMeasured(g.rowHeight);
    const next = visibleRows({ ...g, count: chats.length, overscan: OVERSCAN });
    setRange((r) => (r.start === next.start && r.end === next.end ? r : next));
    // The next page is asked for while the view is still a screen away from the loaded end.
    if (onMore && next.end >= chats.length - MORE_AHEAD) onMore();
  }, [geometry, chats.length, onMore]);

  // Measured before the first paint, then kept up with scrolling and resizing.
  useLayoutEffect(() => {
    const scroller = listRef.current && scrollParent(listRef.current);
    update();
    if (!scroller) return;
    scroller.addEventListener('scroll', update, { passive: true });
    // The view's size, and the sidebar's content above the list (a project form opening), move rows.
    const resized = new ResizeObserver(update);
    resized.observe(scroller);
    if (scroller.firstElementChild) resized.observe(scroller.firstElementChild);
    return () => {
      scroller.removeEventListener('scroll', update);
      resized.disconnect();
    };
  }, [update]);

  // Brings a row into view (scrolling the sidebar) and draws it at once.
  const reveal = useCallback(
    (index: number, how: 'center' | 'nearest') => {
      const g = geometry();
      if (!g || g.rowHeight <= 0) return;
      const top = scrollToShow(index, g, how);
      if (top === null) return;
      g.scroller.scrollTop = top;
      update();
    },
    [geometry, update],
  );

  // A chat chosen from elsewhere (a search result, an address) is shown in the list, once the list
  // has its full height. Only when the choice changes or the list arrives, not on every change.
  const ready = chats.length > 0 && measured > 0;
  useLayoutEffect(() => {
    if (chatId === undefined || !ready) return;
    const index = chats.findIndex((c) => c.id === chatId);
    if (index >= 0) reveal(index, 'center');
  }, [chatId, ready, reveal]);

  // Focus asked for by the arrow keys lands once its row is drawn.
  useLayoutEffect(() => {
    if (pendingFocus.current === null) return;
    const link = listRef.current?.querySelector<HTMLElement>(`a[data-index="${pendingFocus.current}"]`);
    if (link) {
      pendingFocus.current = null;
      link.focus();
    }
  });

  // Up, Down, Home and End move between chats, also to those not drawn yet; Tab leaves the list.
  const onKeyDown = (e: KeyboardEvent<HTMLUListElement>) => {
    const from = e.target instanceof HTMLElement ? e.target.dataset.index : undefined;
    if (from === undefined || chats.length === 0) return;
    const steps: Record<string, number> = { ArrowDown: Number(from) + 1, ArrowUp: Number(from) - 1, Home: 0, End: chats.length - 1 };
    if (!(e.key in steps)) return;
    e.preventDefault();
    const to = Math.min(chats.length - 1, Math.max(0, steps[e.key]));
    pendingFocus.current = to;
    reveal(to, 'nearest');
    const link = listRef.current?.querySelector<HTMLElement>(`a[data-index="${to}"]`);
    if (link) {
      pendingFocus.current = null;
      link.focus();
    }
  };

  const row = measured;
  const start = Math.min(range.start, chats.length);
  const end = Math.min(range.end, chats.length);
  return (
    <ul ref={listRef} className="list chat-list" onKeyDown={onKeyDown} style={row > 0 ? { paddingTop: start * row, paddingBottom: (chats.length - end) * row } : undefined}>
      {chats.slice(start, end).map((c, k) => (
        <li key={c.id} className={c.id === chatId ? 'selected' : undefined} aria-setsize={chats.length} aria-posinset={start + k + 1}>
          {editing === c.id ? (
            <RenameForm chat={c} onDone={async (title) => {
              if (title !== null) await onRename(c, title);
              setEditing(null);
            }} />
          ) : (
            <>
              <a
                href={`/projects/${projectId}/chats/${c.id}`}
                data-index={start + k}
                aria-current={c.id === chatId ? 'page' : undefined}
                onClick={(e) => {
                  e.preventDefault();
                  navigate({ projectId, chatId: c.id });
                }}
                onKeyDown={(e) => {
                  if (e.key === 'F2' && !readOnly) setEditing(c.id);
                }}
              >
                <span className="row-text">
                  <span className="name">{chatTitle(c.title, t)}</span>
                  <span className="chat-meta">
                    <time dateTime={c.updated_at}>{lastActive(c.updated_at, lang, now)}</time>
                    {c.title === DEFAULT_CHAT_TITLE && c.first_question && <span className="first-question"> · {c.first_question}</span>}
                  </span>
                </span>
                {/* The chosen chat shows its run in the conversation; its row keeps the room for its name. */}
                {c.id === runningChatId && c.id !== chatId && <span className="tag live">{t('chats.running')}</span>}
              </a>
              {/* Actions only on the chosen chat: the list stays light to draw. */}
              {c.id === chatId && (
              <span className="row-actions">
                {/* A demonstration's chats are read-only: nothing offers to rename them. */}
                {!readOnly && (
                  <button type="button" className="icon-button quiet" onClick={() => setEditing(c.id)} aria-label={`${t('chats.rename')}: ${chatTitle(c.title, t)}`} title={t('chats.rename')}>
                    <Icon name="pencil" />
                  </button>
                )}
                <button type="button" className="icon-button quiet" onClick={() => onExport(c)} aria-label={`${t('chats.export')}: ${chatTitle(c.title, t)}`} title={t('chats.export')}>
                  <Icon name="download" />
                </button>
                <button type="button" className="icon-button quiet" onClick={() => onDelete(c)} aria-label={`${t('chats.delete')}: ${chatTitle(c.title, t)}`} title={t('chats.delete')}>
                  <Icon name="trash" />
                </button>
              </span>
              )}
            </>
          )}
        </li>
      ))}
    </ul>
  );
});

// The nearest ancestor that scrolls (the sidebar, or the drawer of narrow windows).
function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}

function RenameForm({ chat, onDone: finish }: { chat: Chat; onDone: (title: string | null) => void }) {
  const { t } = useI18n();
  const [title, setTitle] = useState(chat.title);
  // Enter, Escape and leaving the field each end the edit; only the first counts.
  const ended = useRef(false);
  const onDone = (value: string | null) => {
    if (ended.current) return;
    ended.current = true;
    finish(value === chat.title ? null : value);
  };
  return (
    <form
      className="rename"
      onSubmit={(e) => {
        e.preventDefault();
        onDone(title);
      }}
    >
      <label className="visually-hidden" htmlFor={`rename-${chat.id}`}>
        {t('chats.renameLabel')}
      </label>
      <input
        id={`rename-${chat.id}`}
        value={title}
        autoFocus
        onChange={(e) => setTitle(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            onDone(null);
          }
        }}
        onBlur={() => onDone(title)}
      />
    </form>
  );
}

function AddProject({ onDone }: { onDone: (p: Project | null) => void }) {
  const { t } = useI18n();
  const [name, setName] = useState('');
  const [path, setPath] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [busy, setBusy] = useState(false);

  const pick = async () => {
    setPicking(true);
    setError(null);
    try {
      const { path: chosen } = await api.pickFolder();
      if (chosen) {
        setPath(chosen);
        if (!name) setName(chosen.split(/[\\/]/).filter(Boolean).pop() ?? '');
      } else {
        setError(t('projects.noPicker'));
      }
    } catch (e) {
      setError(e instanceof ApiError ? e.message : t('error.network'));
    } finally {
      setPicking(false);
    }
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const fallbackName = path.split(/[\\/]/).filter(Boolean).pop() ?? path;
      onDone(await api.createProject(name.trim() || fallbackName, path.trim()));
    } catch (err) {
      // The program's refusal is localised: shown as it is, with the path it tested.
      if (err instanceof ApiError) {
        const ctx = (err.detail as { context?: { path?: string } })?.context;
        setError(ctx?.path ? `${err.message}: ${ctx.path}` : err.message);
      } else setError(t('error.network'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="add-project card"
      onSubmit={submit}
      onKeyDown={(e) => {
        // Escape leaves the form as Cancel does, and the keyboard goes back to what opened it.
        if (e.key !== 'Escape') return;
        e.preventDefault();
        e.stopPropagation();
        onDone(null);
        document.getElementById('add-project-toggle')?.focus();
      }}
    >
      <label>
        {t('projects.path')}
        <span className="input-row">
          <input value={path} onChange={(e) => setPath(e.target.value)} placeholder={t('projects.pathPlaceholder')} required autoFocus spellCheck={false} />
          <button type="button" onClick={pick} disabled={picking}>
            {t('projects.browse')}
          </button>
        </span>
      </label>
      {picking && <p className="muted small">{t('projects.browsing')}</p>}
      <label>
        {t('projects.name')}
        <input value={name} onChange={(e) => setName(e.target.value)} placeholder={t('projects.namePlaceholder')} />
      </label>
      {error && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}
      <div className="actions">
        <button type="button" onClick={() => onDone(null)}>
          {t('projects.cancel')}
        </button>
        <button type="submit" className="primary" disabled={busy || !path.trim()}>
          {t('projects.create')}
        </button>
      </div>
    </form>
  );
}
