// Projects, and the chats of the chosen project: add, choose, rename, delete.
import { memo, startTransition, useEffect, useRef, useState, type FormEvent } from 'react';
import { api, ApiError, type Chat, type Project } from '../api';
import { useI18n } from '../i18n';
import { navigate } from '../router';
import { Icon } from './Icon';

interface Props {
  projects: Project[] | null;
  chats: Chat[] | null;
  projectId?: number;
  chatId?: number;
  runningChatId?: number;
  onProjectAdded: (p: Project) => void;
  onDeleteProject: (p: Project) => void;
  onNewChat: () => void;
  onRenameChat: (chat: Chat, title: string) => Promise<void>;
  onDeleteChat: (chat: Chat) => void;
  onExportChat: (chat: Chat) => void;
}

export function Sidebar(props: Props) {
  const { t } = useI18n();
  const [adding, setAdding] = useState(false);
  const { projects, projectId } = props;
  const current = projects?.find((p) => p.id === projectId);

  return (
    <nav className="sidebar" aria-label={t('nav.menu')}>
      <section className="projects">
        <div className="section-head">
          <h2>{t('projects.title')}</h2>
          <button type="button" className="small" onClick={() => setAdding((a) => !a)} aria-expanded={adding}>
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
            <button type="button" className="small" onClick={props.onNewChat} disabled={current.is_demo} title={current.is_demo ? t('chats.demoReadonly') : undefined}>
              + {t('chats.new')}
            </button>
          </div>
          {current.is_demo && <p className="muted small">{t('chats.demoReadonly')}</p>}
          {props.chats && props.chats.length === 0 && <p className="muted small">{t('chats.empty')}</p>}
          <ChatList chats={props.chats ?? []} projectId={current.id} chatId={props.chatId} runningChatId={props.runningChatId} onRename={props.onRenameChat} onDelete={props.onDeleteChat} onExport={props.onExportChat} />
        </section>
      )}
    </nav>
  );
}

const FIRST_SLICE = 60;
const NEXT_SLICE = 250;

const ChatList = memo(function ChatList({ chats, projectId, chatId, runningChatId, onRename, onDelete, onExport }: { chats: Chat[]; projectId: number; chatId?: number; runningChatId?: number; onRename: (c: Chat, title: string) => Promise<void>; onDelete: (c: Chat) => void; onExport: (c: Chat) => void }) {
  const { t } = useI18n();
  const [editing, setEditing] = useState<number | null>(null);
  // A long list is drawn in slices: the first chats can be chosen at once, the rest follow
  // in the background without holding up the page.
  const [shown, setShown] = useState(FIRST_SLICE);
  useEffect(() => {
    if (shown >= chats.length) return;
    const timer = setTimeout(() => startTransition(() => setShown((n) => n + NEXT_SLICE)), 0);
    return () => clearTimeout(timer);
  }, [shown, chats.length]);
  return (
    <ul className="list chat-list">
      {chats.slice(0, shown).map((c) => (
        <li key={c.id} className={c.id === chatId ? 'selected' : undefined}>
          {editing === c.id ? (
            <RenameForm chat={c} onDone={async (title) => {
              if (title !== null) await onRename(c, title);
              setEditing(null);
            }} />
          ) : (
            <>
              <a
                href={`/projects/${projectId}/chats/${c.id}`}
                aria-current={c.id === chatId ? 'page' : undefined}
                onClick={(e) => {
                  e.preventDefault();
                  navigate({ projectId, chatId: c.id });
                }}
                onKeyDown={(e) => {
                  if (e.key === 'F2') setEditing(c.id);
                }}
              >
                <span className="name">{c.title || t('chats.untitled')}</span>
                {c.id === runningChatId && <span className="tag live">{t('chats.running')}</span>}
              </a>
              {/* Actions only on the chosen chat: a list of a thousand chats stays cheap to draw. */}
              {c.id === chatId && (
              <span className="row-actions">
                <button type="button" className="icon-button quiet" onClick={() => setEditing(c.id)} aria-label={`${t('chats.rename')}: ${c.title}`} title={t('chats.rename')}>
                  <Icon name="pencil" />
                </button>
                <button type="button" className="icon-button quiet" onClick={() => onExport(c)} aria-label={`${t('chats.export')}: ${c.title}`} title={t('chats.export')}>
                  <Icon name="download" />
                </button>
                <button type="button" className="icon-button quiet" onClick={() => onDelete(c)} aria-label={`${t('chats.delete')}: ${c.title}`} title={t('chats.delete')}>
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
    <form className="add-project card" onSubmit={submit}>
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
