// Above the chat: its title, its project's name (cut to one line; whole in the tooltip) and the export.
import type { Chat, Project } from '../api';
import { Icon } from '../components/Icon';
import { useI18n } from '../i18n';
import { chatTitle } from '../titles';

export function ChatHead({ chat, project, onExport }: { chat: Chat; project: Project; onExport: () => void }) {
  const { t } = useI18n();
  return (
    <div className="chat-head">
      <h1>{chatTitle(chat.title, t)}</h1>
      <span className="muted small project-name" title={project.name}>
        {project.name}
      </span>
      <button type="button" className="small" onClick={onExport} aria-label={t('chats.export')} title={t('chats.export')}>
        <Icon name="download" /> <span className="export-label">{t('chats.export')}</span>
      </button>
    </div>
  );
}
