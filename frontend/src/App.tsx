import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api, ApiError, dropEarlyAnswers, errorText, type Chat, type Message, type Project, type Settings, type Source, type SourceStatus, type UpdateStatus } from './api';
import { ChatView } from './conversation/ChatView';
import { ConfirmDialog, Dialog } from './components/Dialog';
import { Icon } from './components/Icon';
import { Boundary, PartFailed } from './components/Boundary';
// In the main bundle: what is typed right after the shortcut must reach its box.
import { SearchDialog } from './search/SearchDialog';
import { Sidebar } from './chats/Sidebar';
import { chatToMarkdown, download, exportFileName } from './conversation/exportChat';
import { sourceNotes } from './sources/sourceStatus';
import { I18nContext, LANGUAGES } from './i18n';
import { preloadMarkdown } from './components/MarkdownText';
import { chatTitle, DEFAULT_CHAT_TITLE, titleFromQuestion } from './titles';
import { navigate, useRoute } from './router';
import type { Startup } from './startup';
import { resolveTheme } from './theme';
import { useFirstRun } from './app/useFirstRun';
import { useRatingOffer } from './app/useRatingOffer';
import { useShortcuts } from './app/useShortcuts';
import { useToast } from './app/useToast';
import { useRun } from './conversation/useRun';
import { demoChats, demoMessages, useDemoEnglish } from './demoTexts';
import { dropDraft } from './conversation/drafts';

// What a dialog needs is fetched when first opened (and in the background soon after start-up),
// so the first screen waits for none of it.
const loadSettings = () => import('./settings/SettingsDialog');
const loadRate = () => import('./components/RateDialog');
const loadSource = () => import('./sources/SourceView');
const SettingsDialog = lazy(() => loadSettings().then((m) => ({ default: m.SettingsDialog })));
const RateDialog = lazy(() => loadRate().then((m) => ({ default: m.RateDialog })));
const SourceView = lazy(loadSource);

type Modal =
  | { kind: 'settings'; section?: string }
  | { kind: 'search' }
  | { kind: 'rate'; chat: Chat }
  | { kind: 'source'; projectId: number; source: Source; status?: SourceStatus }
  | { kind: 'confirm'; title: string; text: string; confirm: string; action: () => Promise<void> };

const SEEK_PAGE = 1000;

export function App({ startup }: { startup: Startup }) {
  const route = useRoute();
  const [settings, setSettings] = useState<Settings | null>(startup.settings);
  const [loadError] = useState<string | null>(startup.settingsError);
  const [projects, setProjects] = useState<Project[] | null>(startup.projects);
  // The start-up list is used while the page still shows its project; any later choice reads anew.
  const startupChats = useRef(startup.chats);
  const [chats, setChats] = useState<Chat[] | null>(startup.chats && startup.chats.projectId === route.projectId ? startup.chats.list : null);
  // Where the next page of the chats list starts (null: all loaded), and a chat shown that the
  // loaded pages do not hold yet (opened from search or by its address).
  const [moreChats, setMoreChats] = useState<string | null>(startup.chats && startup.chats.projectId === route.projectId ? startup.chats.next : null);
  const [extraChat, setExtraChat] = useState<Chat | null>(null);
  const loadingMore = useRef(false);
  const chatsRef = useRef(chats);
  chatsRef.current = chats;
  const [messages, setMessages] = useState<{ chatId: number; list: Message[] } | null>(null);
  const [modal, setModal] = useState<Modal | null>(null);
  const [update, setUpdate] = useState<UpdateStatus | null>(null);
  const { accepted, i18n, theme, setPickedLanguage } = useFirstRun(settings);
  const [toast, setToast] = useToast();
  const [offer, setOffer] = useRatingOffer(accepted);
  const [menuOpen, setMenuOpen] = useState(false);
  const [addingProject, setAddingProject] = useState(false);
  const { lang, t } = i18n;

  // The answer renderer and the dialogs are fetched once the page is up, before they are needed.
  useEffect(() => {
    const timer = setTimeout(() => {
      for (const load of [preloadMarkdown, loadSettings, loadRate]) void load().catch(() => undefined);
    }, 1500);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    api.updateStatus().then(setUpdate, () => undefined);
  }, []);

  const routeRef = useRef(route);
  routeRef.current = route;

  // The first page of the list, read anew; the pages loaded beyond it are kept, and a chat that
  // moved to the top (its run just ended) is not shown twice.
  const loadChats = useCallback(async (projectId: number, fresh = false) => {
    const page = await api.chatsPage(projectId);
    if (routeRef.current.projectId !== projectId) return;
    const old = chatsRef.current;
    if (fresh || !old || old.length <= page.list.length) {
      setChats(page.list);
      setMoreChats(page.next);
      return;
    }
    const seen = new Set(page.list.map((c) => c.id));
    setChats([...page.list, ...old.filter((c) => !seen.has(c.id))]);
  }, []);

  // `seek`: larger pages, to reach a chosen chat that lies beyond the loaded ones.
  const loadMoreChats = useCallback((seek = false) => {
    const projectId = routeRef.current.projectId;
    if (projectId === undefined || moreChats === null || loadingMore.current) return;
    loadingMore.current = true;
    api
      .chatsPage(projectId, moreChats, seek ? SEEK_PAGE : undefined)
      .then((page) => {
        if (routeRef.current.projectId !== projectId) return;
        setChats((old) => {
          const seen = new Set((old ?? []).map((c) => c.id));
          return [...(old ?? []), ...page.list.filter((c) => !seen.has(c.id))];
        });
        setMoreChats(page.next);
      })
      .catch(() => undefined)
      .finally(() => {
        loadingMore.current = false;
      });
  }, [moreChats]);

  useEffect(() => {
    const given = startupChats.current;
    startupChats.current = undefined;
    if (given && given.projectId === route.projectId) return;
    setChats(null);
    setMoreChats(null);
    if (route.projectId !== undefined) loadChats(route.projectId, true).catch(() => setChats([]));
  }, [route.projectId, loadChats]);

  // A chat beyond the loaded pages is read by itself, so it opens at once, and the list is
  // loaded on up to it, so it shows there too.
  useEffect(() => {
    const { chatId, projectId } = route;
    if (chatId === undefined || chats === null || chats.some((c) => c.id === chatId)) return;
    loadMoreChats(true);
    if (extraChat?.id === chatId) return;
    let live = true;
    api.chat(chatId).then(
      (c) => live && c.project_id === projectId && setExtraChat(c),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [route, chats, extraChat, loadMoreChats]);

  const loadMessages = useCallback(async (chatId: number) => {
    const list = await api.messages(chatId);
    if (routeRef.current.chatId === chatId) setMessages({ chatId, list });
  }, []);

  useEffect(() => {
    if (route.chatId !== undefined) {
      setMessages((m) => (m && m.chatId === route.chatId ? m : null));
      loadMessages(route.chatId).catch((e) => {
        if (e instanceof ApiError && e.status === 404) navigate({ projectId: route.projectId }, true);
      });
    }
    setMenuOpen(false);
  }, [route.chatId, route.projectId, loadMessages]);

  // The answers index.html asked for early have been taken by the loads above, or are not wanted.
  useEffect(dropEarlyAnswers, []);

  // The end of a run: its stored outcome is read back before the live view is dropped.
  const onRunFinished = useCallback(
    async (chatId: number) => {
      if (routeRef.current.chatId === chatId) await loadMessages(chatId).catch(() => undefined);
      const pid = routeRef.current.projectId;
      if (pid !== undefined) await loadChats(pid).catch(() => undefined);
    },
    [loadMessages, loadChats],
  );
  const { run, outcomes, start, resume, stop } = useRun(onRunFinished);

  // After a reload, re-attach to the investigation that is still running, and show its chat
  // when the page was opened without one.
  useEffect(() => {
    if (!accepted) return;
    resume()
      .then((running) => {
        if (running && routeRef.current.chatId === undefined) navigate({ projectId: running.project_id, chatId: running.chat_id }, true);
      })
      .catch(() => undefined);
  }, [accepted, resume]);

  const openSearch = useCallback(() => setModal({ kind: 'search' }), []);
  const closeDrawer = useCallback(() => setMenuOpen(false), []);
  useShortcuts({ enabled: accepted, dialogOpen: modal !== null, openSearch, drawerOpen: menuOpen, closeDrawer });

  const changeSettings = useCallback(async (change: Partial<Settings>) => {
    const next = await api.updateSettings(change);
    setSettings(next);
    return next;
  }, []);

  const project = projects?.find((p) => p.id === route.projectId);
  const demoForms = useDemoEnglish(project?.is_demo === true && lang === 'en');
  const shownChats = useMemo(() => chats && demoChats(chats, demoForms), [chats, demoForms]);
  const chat =
    shownChats?.find((c) => c.id === route.chatId) ??
    (extraChat && extraChat.id === route.chatId && extraChat.project_id === route.projectId ? extraChat : undefined);
  const shownMessages = useMemo(() => messages && demoMessages(messages.list, demoForms), [messages, demoForms]);

  const newChat = async () => {
    if (!project) return;
    try {
      const created = await api.createChat(project.id);
      setChats((list) => [created, ...(list ?? [])]);
      navigate({ projectId: project.id, chatId: created.id });
    } catch (e) {
      setToast(errorText(e));
    }
  };

  const onAsk = async (question: string) => {
    if (!chat) return;
    const known = messages?.chatId === chat.id ? messages.list : [];
    const sinceId = known.reduce((max, m) => Math.max(max, m.id), 0);
    await start(chat.id, question, sinceId);
    // A chat still bearing the default title is named after its first question; a title the
    // person gave is never touched.
    if (chat.title === DEFAULT_CHAT_TITLE) {
      const first = known.find((m) => m.role === 'user')?.content ?? question;
      const title = titleFromQuestion(first);
      if (title)
        api.renameChat(chat.id, title).then(
          (renamed) => setChats((list) => (list ?? []).map((x) => (x.id === renamed.id && x.title === DEFAULT_CHAT_TITLE ? renamed : x))),
          () => undefined,
        );
    }
  };

  const openRunning = async () => {
    const { active } = await api.activeInvestigation().catch(() => ({ active: null }));
    if (active) navigate({ projectId: active.project_id, chatId: active.chat_id });
  };

  const exportChat = async (c: Chat) => {
    try {
      // Without the sources' statuses the export is still made, only without their notes.
      const [list, statuses] = await Promise.all([api.messages(c.id), project?.is_demo ? null : api.sourcesStatus(c.id).catch(() => null)]);
      download(exportFileName(chatTitle(c.title, t)), chatToMarkdown(c, project?.name ?? '', list, t, statuses ? sourceNotes(statuses.sources, lang) : undefined));
    } catch (e) {
      setToast(errorText(e));
    }
  };

  const confirmDelete = (title: string, text: string, action: () => Promise<void>) =>
    setModal({ kind: 'confirm', title, text, confirm: t('common.delete'), action });

  if (loadError)
    return (
      <I18nContext.Provider value={i18n}>
        <main className="fatal" role="alert">
          <h1>{t('app.title')}</h1>
          <p>{t('error.network')}</p>
          <p className="muted">{loadError}</p>
          <button type="button" onClick={() => location.reload()}>
            {t('common.retry')}
          </button>
        </main>
      </I18nContext.Provider>
    );
  if (!settings) return <div className="splash" aria-busy="true" />;

  if (!accepted)
    return (
      <I18nContext.Provider value={i18n}>
        <Dialog title={t('disclaimer.title')} className="disclaimer">
          <p>{t('disclaimer.body1')}</p>
          <p>{t('disclaimer.body2')}</p>
          <p>{t('disclaimer.body3')}</p>
          <div className="actions">
            <select
              className="language-select"
              aria-label={t('settings.language')}
              value={lang}
              onChange={(e) => {
                setPickedLanguage(true);
                void changeSettings({ language: e.target.value });
              }}
            >
              {Object.entries(LANGUAGES).map(([code, name]) => (
                <option key={code} value={code}>
                  {name}
                </option>
              ))}
            </select>
            <button
              type="button"
              className="primary"
              data-autofocus
              onClick={() =>
                // A fresh install follows the system's light or dark look until the user picks one.
                void changeSettings({ disclaimer_accepted: true, language: lang, ...(settings.theme === 'dark' ? { theme: 'system' } : {}) })
              }
            >
              {t('disclaimer.accept')}
            </button>
          </div>
        </Dialog>
      </I18nContext.Provider>
    );

  const otherRun = run !== null && run.chatId !== route.chatId;
  const resolved = resolveTheme(theme, window.matchMedia('(prefers-color-scheme: dark)').matches);

  return (
    <I18nContext.Provider value={i18n}>
      <a className="skip-link" href="#main">
        {t('nav.skip')}
      </a>
      <div className={`layout ${menuOpen ? 'menu-open' : ''}`}>
        <header className="topbar">
          <button type="button" className="icon-button menu-button" onClick={() => setMenuOpen((o) => !o)} aria-expanded={menuOpen} aria-controls="sidebar" aria-label={t('nav.menu')}>
            ☰
          </button>
          <a
            className="brand"
            href="/"
            onClick={(e) => {
              e.preventDefault();
              navigate({});
            }}
          >
            <span className="logo" aria-hidden="true" />
            {t('app.title')}
          </a>
          <button type="button" className="search-button" onClick={() => setModal({ kind: 'search' })} aria-keyshortcuts="Control+K">
            <span aria-hidden="true">⌕</span> {t('nav.search')} <kbd>Ctrl K</kbd>
          </button>
          <span className="spacer" />
          {update?.update_available && (
            <button type="button" className="update-badge" onClick={() => setModal({ kind: 'settings', section: 'about' })}>
              {t('update.available', { v: update.latest_version })}
            </button>
          )}
          <button
            type="button"
            className="icon-button"
            onClick={() => void changeSettings({ theme: resolved === 'dark' ? 'light' : 'dark' })}
            aria-label={t('theme.toggle')}
            title={t('theme.toggle')}
          >
            {resolved === 'dark' ? '☀' : '☾'}
          </button>
          <button type="button" className="icon-button" onClick={() => setModal({ kind: 'settings' })} aria-label={t('nav.settings')} title={t('nav.settings')}>
            ⚙
          </button>
        </header>
        {/* Narrow windows: a click beside the open drawer closes it. */}
        {menuOpen && <div className="drawer-backdrop" aria-hidden="true" onClick={() => setMenuOpen(false)} />}
        <div id="sidebar" className="sidebar-wrap">
          <Sidebar
            projects={projects}
            chats={shownChats}
            onMoreChats={moreChats !== null ? loadMoreChats : undefined}
            projectId={route.projectId}
            chatId={route.chatId}
            runningChatId={run?.chatId}
            adding={addingProject}
            onAdding={setAddingProject}
            onProjectAdded={(p) => {
              setProjects((list) => [p, ...(list ?? []).filter((x) => x.id !== p.id)]);
              navigate({ projectId: p.id });
            }}
            onDeleteProject={(p) =>
              confirmDelete(t('projects.delete'), t('projects.deleteConfirm', { name: p.name || p.path }), async () => {
                await api.deleteProject(p.id);
                setProjects((list) => (list ?? []).filter((x) => x.id !== p.id));
                if (route.projectId === p.id) navigate({});
                setToast(t('projects.deleted'));
              })
            }
            onNewChat={newChat}
            onRenameChat={async (c, title) => {
              try {
                const renamed = await api.renameChat(c.id, title);
                setChats((list) => (list ?? []).map((x) => (x.id === c.id ? renamed : x)));
              } catch (e) {
                setToast(errorText(e));
              }
            }}
            onDeleteChat={(c) =>
              confirmDelete(t('chats.delete'), t('chats.deleteConfirm', { title: chatTitle(c.title, t) }), async () => {
                await api.deleteChat(c.id);
                dropDraft(c.id);
                setChats((list) => (list ?? []).filter((x) => x.id !== c.id));
                if (route.chatId === c.id) navigate({ projectId: c.project_id });
              })
            }
            onExportChat={exportChat}
          />
        </div>
        <main id="main" className="main" tabIndex={-1}>
          {offer && (
            <div className="offer" role="status">
              <span>{t('rate.offer', { title: chatTitle(offer.title, t) })}</span>
              <button
                type="button"
                className="primary"
                onClick={() => {
                  setModal({ kind: 'rate', chat: offer });
                  setOffer(null);
                }}
              >
                {t('rate.offerAction')}
              </button>
              <button type="button" onClick={() => setOffer(null)}>
                {t('rate.later')}
              </button>
            </div>
          )}
          {project && chat ? (
            <>
              <div className="chat-head">
                <h1>{chatTitle(chat.title, t)}</h1>
                <span className="muted small project-name" title={project.name}>
                  {project.name}
                </span>
                <button type="button" className="small" onClick={() => void exportChat(chat)} aria-label={t('chats.export')} title={t('chats.export')}>
                  <Icon name="download" /> <span className="export-label">{t('chats.export')}</span>
                </button>
              </div>
              <ChatView
                key={chat.id}
                project={project}
                chat={chat}
                messages={messages?.chatId === chat.id ? shownMessages : null}
                run={run}
                otherRun={otherRun}
                onOpenRunning={() => void openRunning()}
                outcome={outcomes[chat.id]}
                focusMessage={route.messageId}
                onAsk={onAsk}
                onStop={() => void stop()}
                onOpenSource={(source, status) => setModal({ kind: 'source', projectId: project.id, source, status })}
                onRate={() => setModal({ kind: 'rate', chat })}
                onRegister={() => setModal({ kind: 'settings', section: 'registration' })}
              />
            </>
          ) : (
            <div className="welcome">
              <h1>{t('welcome.title')}</h1>
              <p>{project ? t('welcome.pickChat') : t('welcome.body')}</p>
              <div className="welcome-actions">
                {project && !project.is_demo && (
                  <button type="button" className="primary" onClick={newChat}>
                    + {t('chats.new')}
                  </button>
                )}
                {!project && (
                  <button
                    type="button"
                    className="primary"
                    onClick={() => {
                      setAddingProject(true);
                      setMenuOpen(true);
                    }}
                  >
                    + {t('welcome.addProject')}
                  </button>
                )}
                {/* Narrow windows keep the lists in a drawer, which this opens. */}
                <button type="button" className="narrow-only" onClick={() => setMenuOpen(true)} aria-controls="sidebar">
                  {project ? t('welcome.browseChats') : t('welcome.browse')}
                </button>
              </div>
            </div>
          )}
        </main>
      </div>
      {toast && (
        <div className="toast" role="status">
          {toast}
        </div>
      )}
      <Boundary key={modal?.kind} fallback={<PartFailed onClose={() => setModal(null)} />}>
      <Suspense fallback={null}>
        {modal?.kind === 'settings' && (
          <SettingsDialog settings={settings} update={update} section={modal.section} onChange={changeSettings} onUpdate={setUpdate} onClose={() => setModal(null)} />
        )}
        {modal?.kind === 'search' && <SearchDialog onClose={() => setModal(null)} />}
        {modal?.kind === 'rate' && (
          <RateDialog
            chat={modal.chat}
            onClose={() => setModal(null)}
            onRated={(c) => {
              setModal(null);
              setChats((list) => (list ?? []).map((x) => (x.id === c.id ? c : x)));
              setToast(t('rate.thanks'));
            }}
          />
        )}
        {modal?.kind === 'source' && <SourceView projectId={modal.projectId} source={modal.source} status={modal.status} onClose={() => setModal(null)} />}
      </Suspense>
      </Boundary>
      {modal?.kind === 'confirm' && (
        <ConfirmDialog
          title={modal.title}
          text={modal.text}
          confirm={modal.confirm}
          onClose={() => setModal(null)}
          onConfirm={() => {
            const action = modal.action;
            setModal(null);
            action().catch((e) => setToast(errorText(e)));
          }}
        />
      )}
    </I18nContext.Provider>
  );
}
