// The line above the chat that offers to rate an answered chat (see useRatingOffer).
import type { Chat } from '../api';
import { useI18n } from '../i18n';
import { chatTitle } from '../titles';

export function RatingOffer({ chat, onRate, onLater }: { chat: Chat; onRate: () => void; onLater: () => void }) {
  const { t } = useI18n();
  return (
    <div className="offer" role="status">
      <span>{t('rate.offer', { title: chatTitle(chat.title, t) })}</span>
      <button type="button" className="primary" onClick={onRate}>
        {t('rate.offerAction')}
      </button>
      <button type="button" onClick={onLater}>
        {t('rate.later')}
      </button>
    </div>
  );
}
