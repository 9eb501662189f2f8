// The main area when no chat is chosen: what to do next, with the buttons that do it.
import type { Project } from '../api';
import { useI18n } from '../i18n';

export function Welcome({ project, onNewChat, onAddProject, onBrowse }: { project?: Project; onNewChat: () => void; onAddProject: () => void; onBrowse: () => void }) {
  const { t } = useI18n();
  return (
    <div className="welcome">
      <h1>{t('welcome.title')}</h1>
      {/* A demonstration offers only what it can keep: its recorded chats. */}
      <p>{project ? t(project.is_demo ? 'welcome.pickDemoChat' : 'welcome.pickChat') : t('welcome.body')}</p>
      <div className="welcome-actions">
        {project && !project.is_demo && (
          <button type="button" className="primary" onClick={onNewChat}>
            + {t('chats.new')}
          </button>
        )}
        {!project && (
          <button type="button" className="primary" onClick={onAddProject}>
            + {t('welcome.addProject')}
          </button>
        )}
        {/* Narrow windows keep the lists in a drawer, which this opens. */}
        <button type="button" className="narrow-only" onClick={onBrowse} aria-controls="sidebar">
          {project ? t('welcome.browseChats') : t('welcome.browse')}
        </button>
      </div>
    </div>
  );
}
