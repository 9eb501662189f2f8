// Search of the whole history: projects, chats and messages, with the typed words marked.
import { useEffect, useRef, useState } from 'react';
import { api, ApiError, type SearchResults } from '../api';
import { useI18n, type Translate } from '../i18n';
import { navigate } from '../router';
import { chatTitle, DEFAULT_CHAT_TITLE } from '../titles';
import { loadDemoIndex, shownResults, type DemoIndex } from './shownSearch';
import { buildSearchQuery, excerpt, markPieces, markTerms } from './searchQuery';
import { isStep } from '../conversation/turns';
import { Dialog } from '../components/Dialog';

function roleLabel(role: string, kind: 'step' | 'answer' | undefined, t: Translate): string {
  if (role === 'user') return `${t('search.role.user')} · `;
  if (kind === 'step') return `${t('search.role.step')} · `;
  if (kind === 'answer') return `${t('search.role.assistant')} · `;
  return '';
}

function Marked({ text, terms }: { text: string; terms: string[] }) {
  return (
    <>
      {markPieces(text, terms).map((p, i) => (p.mark ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
    </>
  );
}

export function SearchDialog({ onClose }: { onClose: () => void }) {
  const { t, lang } = useI18n();
  const [text, setText] = useState('');
  // The demonstrations as the English interface shows them, read once while the dialog is open.
  const demoIndex = useRef<Promise<DemoIndex> | null>(null);
  const [results, setResults] = useState<(SearchResults & { typed: string }) | null>(null);
  const [error, setError] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const terms = markTerms(text);
  // Whether an assistant message found is an interim step or a final answer: the search rows do
  // not say, the chat's messages do. Read once per chat while the dialog is open.
  const [kinds, setKinds] = useState<Record<number, 'step' | 'answer'>>({});
  const readChats = useRef(new Set<number>());

  useEffect(() => {
    if (!results) return;
    const chats = [...new Set(results.messages.filter((m) => m.role === 'assistant').map((m) => m.chat_id))].filter((id) => !readChats.current.has(id));
    for (const chatId of chats.slice(0, 20)) {
      readChats.current.add(chatId);
      api.messages(chatId).then(
        (list) => setKinds((k) => ({ ...k, ...Object.fromEntries(list.filter((m) => m.role === 'assistant').map((m) => [m.id, isStep(m) ? 'step' : 'answer'])) })),
        () => undefined,
      );
    }
  }, [results]);

  useEffect(() => {
    const query = buildSearchQuery(text);
    if (!query) {
      setResults(null);
      setError(null);
      return;
    }
    const ctl = new AbortController();
    const timer = setTimeout(() => {
      api
        .search(query, ctl.signal)
        .then(async (r) => {
          if (lang !== 'en') return r;
          demoIndex.current ??= loadDemoIndex();
          // Without the demonstrations' forms the route's answer is shown as it came.
          const demo = await demoIndex.current.catch(() => (demoIndex.current = null));
          if (!demo) return r;
          const defaults = () => api.search(buildSearchQuery(DEFAULT_CHAT_TITLE)!, ctl.signal);
          return shownResults(r, text, demo, t, defaults);
        })
        .then((r) => {
          setResults({ ...r, typed: text });
          setError(null);
        })
        .catch((e) => {
          if (ctl.signal.aborted) return;
          // The route refuses texts its query syntax cannot read: a message, never a crash.
          setResults(null);
          setError(e instanceof ApiError && (e.status === 500 || e.status === 422) ? t('search.invalid') : t('error.network'));
        });
    }, 180);
    return () => {
      clearTimeout(timer);
      ctl.abort();
    };
  }, [text, t, lang]);

  const go = (projectId: number, chatId?: number, messageId?: number) => {
    onClose();
    navigate({ projectId, chatId, messageId });
  };

  // Arrow keys move between results; Enter opens (the results are buttons).
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    const items = Array.from(list.current?.querySelectorAll<HTMLButtonElement>('button.result') ?? []);
    if (items.length === 0) return;
    e.preventDefault();
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const next = e.key === 'ArrowDown' ? Math.min(items.length - 1, at + 1) : at <= 0 ? -1 : at - 1;
    if (next < 0) document.getElementById('search-input')?.focus();
    else items[next].focus();
  };

  const total = results ? results.messages.length + results.chats.length + results.projects.length : 0;

  return (
    <Dialog title={t('search.title')} onClose={onClose} className="search-dialog">
      <div onKeyDown={onKeyDown}>
        <label htmlFor="search-input" className="visually-hidden">
          {t('search.label')}
        </label>
        <input id="search-input" type="search" className="search-input" value={text} onChange={(e) => setText(e.target.value)} placeholder={t('search.placeholder')} data-autofocus autoComplete="off" spellCheck={false} />
        <div ref={list} className="search-results" role="region" aria-live="polite" data-query={results?.typed}>
          {buildSearchQuery(text) === null && <p className="muted">{t('search.hint')}</p>}
          {error && <p className="notice warning">{error}</p>}
          {results && total === 0 && <p className="muted">{t('search.empty')}</p>}
          {results && results.projects.length > 0 && (
            <section>
              <h3>{t('search.projects')}</h3>
              {results.projects.map((p) => (
                <button key={p.id} type="button" className="result" onClick={() => go(p.id)}>
                  <span className="title">
                    <Marked text={p.name} terms={terms} />
                  </span>
                  <span className="meta">{p.path}</span>
                </button>
              ))}
            </section>
          )}
          {results && results.chats.length > 0 && (
            <section>
              <h3>{t('search.chats')}</h3>
              {results.chats.map((c) => (
                <button key={c.id} type="button" className="result" onClick={() => go(c.project_id, c.id)}>
                  <span className="title">
                    <Marked text={chatTitle(c.title, t)} terms={terms} />
                  </span>
                  <span className="meta">{c.project_name}</span>
                </button>
              ))}
            </section>
          )}
          {results && results.messages.length > 0 && (
            <section>
              <h3>{t('search.messages')}</h3>
              {results.messages.map((m) => (
                <button key={m.id} type="button" className="result" onClick={() => go(m.project_id, m.chat_id, m.id)}>
                  <span className="title">
                    <Marked text={excerpt(m.content ?? '', terms)} terms={terms} />
                  </span>
                  <span className="meta">
                    {roleLabel(m.role, kinds[m.id], t)}
                    {chatTitle(m.chat_title, t)} · {m.project_name}
                  </span>
                </button>
              ))}
            </section>
          )}
        </div>
      </div>
    </Dialog>
  );
}
