// The page: the concerns of its own live in the hooks and parts under app/; this puts them together.
import { useCallback, useEffect } from 'react';
import { api, dropEarlyAnswers, errorText, type Chat } from './api';
import { FirstRunNotice, LoadFailed } from './app/FirstRun';
import { Modals, preloadParts, type Modal } from './app/Modals';
import { RatingOffer } from './app/RatingOffer';
import { TopBar } from './app/TopBar';
import { useChats } from './app/useChats';
import { useFirstRun } from './app/useFirstRun';
import { useInvestigation } from './app/useInvestigation';
import { useMessages } from './app/useMessages';
import { useModal } from './app/useModal';
import { useProjects } from './app/useProjects';
import { useRatingOffer } from './app/useRatingOffer';
import { useSettings, useUpdateStatus } from './app/useSettings';
import { useShortcuts } from './app/useShortcuts';
import { useSidebar } from './app/useSidebar';
import { useToast } from './app/useToast';
import { Welcome } from './app/Welcome';
import { Sidebar } from './chats/Sidebar';
import { ChatHead } from './conversation/ChatHead';
import { ChatView } from './conversation/ChatView';
import { exportChat } from './conversation/exportChat';
import { useDemoEnglish } from './demoTexts';
import { I18nContext } from './i18n';
import { navigate, useRoute } from './router';
import type { Startup } from './startup';
import { chatTitle } from './titles';

export function App({ startup }: { startup: Startup }) {
  const route = useRoute();
  const [settings, changeSettings] = useSettings(startup.settings);
  const { projects, added: projectAdded, remove: removeProject } = useProjects(startup.projects);
  const { modal, open, close } = useModal<Modal>();
  const { accepted, i18n, theme, pickLanguage, accept } = useFirstRun(settings, changeSettings);
  const [update, setUpdate] = useUpdateStatus();
  const [toast, setToast] = useToast();
  const [offer, setOffer] = useRatingOffer(accepted);
  const sidebar = useSidebar(route);
  const { lang, t } = i18n;
  const project = projects?.find((p) => p.id === route.projectId);
  const demoForms = useDemoEnglish(project?.is_demo === true && lang === 'en');
  const chats = useChats(route, startup.chats, demoForms);
  const messages = useMessages(route, demoForms);

  // The answer renderer and the dialogs are fetched once the page is up, before they are needed.
  useEffect(() => {
    const timer = setTimeout(preloadParts, 1500);
    return () => clearTimeout(timer);
  }, []);
  // The answers index.html asked for early have been taken by the loads above, or are not wanted.
  useEffect(dropEarlyAnswers, []);

  const { run, outcomes, start, stop } = useInvestigation(accepted, route, messages.reload, chats.reload);
  const openSearch = useCallback(() => open({ kind: 'search' }), [open]);
  useShortcuts({ enabled: accepted, dialogOpen: modal !== null, openSearch, drawerOpen: sidebar.open, closeDrawer: sidebar.close });

  const chat = chats.chosen;
  const toastError = (e: unknown) => setToast(errorText(e));

  const newChat = async () => {
    if (!project) return;
    try {
      const created = await chats.create(project.id);
      navigate({ projectId: project.id, chatId: created.id });
    } catch (e) {
      toastError(e);
    }
  };

  const onAsk = async (question: string) => {
    if (!chat) return;
    const known = messages.stored(chat.id);
    const sinceId = known.reduce((max, m) => Math.max(max, m.id), 0);
    await start(chat.id, question, sinceId);
    chats.nameAfter(chat, known.find((m) => m.role === 'user')?.content ?? question);
  };

  const openRunning = async () => {
    const { active } = await api.activeInvestigation().catch(() => ({ active: null }));
    if (active) navigate({ projectId: active.project_id, chatId: active.chat_id });
  };

  const onExport = (c: Chat) => exportChat(c, project, t, lang).catch(toastError);

  const confirmDelete = (title: string, text: string, action: () => Promise<void>) => open({ kind: 'confirm', title, text, confirm: t('common.delete'), action });

  if (startup.settingsError)
    return (
      <I18nContext.Provider value={i18n}>
        <LoadFailed error={startup.settingsError} />
      </I18nContext.Provider>
    );
  if (!settings) return <div className="splash" aria-busy="true" />;
  if (!accepted)
    return (
      <I18nContext.Provider value={i18n}>
        <FirstRunNotice onLanguage={pickLanguage} onAccept={accept} />
      </I18nContext.Provider>
    );

  return (
    <I18nContext.Provider value={i18n}>
      <a className="skip-link" href="#main">
        {t('nav.skip')}
      </a>
      <div className={`layout ${sidebar.open ? 'menu-open' : ''}`}>
        <TopBar
          drawerOpen={sidebar.open}
          onDrawer={() => sidebar.setOpen((o) => !o)}
          onSearch={openSearch}
          update={update}
          onAbout={() => open({ kind: 'settings', section: 'about' })}
          theme={theme}
          onTheme={(next) => void changeSettings({ theme: next })}
          onSettings={() => open({ kind: 'settings' })}
        />
        {/* Narrow windows: a click beside the open drawer closes it. */}
        {sidebar.open && <div className="drawer-backdrop" aria-hidden="true" onClick={sidebar.close} />}
        <div id="sidebar" className="sidebar-wrap">
          <Sidebar
            projects={projects}
            chats={chats.list}
            onMoreChats={chats.more}
            projectId={route.projectId}
            chatId={route.chatId}
            runningChatId={run?.chatId}
            adding={sidebar.adding}
            onAdding={sidebar.setAdding}
            onProjectAdded={(p) => {
              projectAdded(p);
              navigate({ projectId: p.id });
            }}
            onDeleteProject={(p) =>
              confirmDelete(t('projects.delete'), t('projects.deleteConfirm', { name: p.name || p.path }), async () => {
                await removeProject(p);
                if (route.projectId === p.id) navigate({});
                setToast(t('projects.deleted'));
              })
            }
            onNewChat={newChat}
            onRenameChat={(c, title) => chats.rename(c, title).catch(toastError)}
            onDeleteChat={(c) =>
              confirmDelete(t('chats.delete'), t('chats.deleteConfirm', { title: chatTitle(c.title, t) }), async () => {
                await chats.remove(c);
                if (route.chatId === c.id) navigate({ projectId: c.project_id });
              })
            }
            onExportChat={onExport}
          />
        </div>
        <main id="main" className="main" tabIndex={-1}>
          {offer && (
            <RatingOffer
              chat={offer}
              onRate={() => {
                open({ kind: 'rate', chat: offer });
                setOffer(null);
              }}
              onLater={() => setOffer(null)}
            />
          )}
          {project && chat ? (
            <>
              <ChatHead chat={chat} project={project} onExport={() => void onExport(chat)} />
              <ChatView
                key={chat.id}
                project={project}
                chat={chat}
                messages={messages.drawn(chat.id)}
                run={run}
                otherRun={run !== null && run.chatId !== route.chatId}
                onOpenRunning={() => void openRunning()}
                outcome={outcomes[chat.id]}
                focusMessage={route.messageId}
                onAsk={onAsk}
                onStop={() => void stop()}
                onOpenSource={(source, status) => open({ kind: 'source', projectId: project.id, source, status })}
                onRate={() => open({ kind: 'rate', chat })}
                onOpenSettings={(section) => open({ kind: 'settings', section })}
                onUseLocal={() => changeSettings({ investigation_engine: 'local' })}
                engine={settings.investigation_engine}
              />
            </>
          ) : (
            <Welcome
              project={project}
              onNewChat={newChat}
              onAddProject={() => {
                sidebar.setAdding(true);
                sidebar.setOpen(true);
              }}
              onBrowse={() => sidebar.setOpen(true)}
            />
          )}
        </main>
      </div>
      {toast && (
        <div className="toast" role="status">
          {toast}
        </div>
      )}
      <Modals
        modal={modal}
        onClose={close}
        settings={settings}
        update={update}
        onChangeSettings={changeSettings}
        onUpdate={setUpdate}
        onRated={(c) => {
          close();
          chats.replace(c);
          setToast(t('rate.thanks'));
        }}
        onFailed={toastError}
      />
    </I18nContext.Provider>
  );
}
