// Rating of an answered chat: 1 to 5, with an optional comment and contact.
import { useState, type FormEvent } from 'react';
import { api, ApiError, type Chat } from '../api';
import { useI18n } from '../i18n';
import { chatTitle } from '../titles';
import { Dialog } from '../components/Dialog';

export function RateDialog({ chat, onClose, onRated }: { chat: Chat; onClose: () => void; onRated: (c: Chat) => void }) {
  const { t } = useI18n();
  const [rating, setRating] = useState<number>(chat.rating ?? 0);
  const [comment, setComment] = useState(chat.rating_comment ?? '');
  const [contact, setContact] = useState(chat.rating_contact ?? '');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (rating < 1 || rating > 5) {
      setError(t('rate.pick'));
      return;
    }
    setBusy(true);
    try {
      onRated(await api.rate(chat.id, rating, comment, contact));
    } catch (err) {
      setError(err instanceof ApiError ? err.message : t('error.network'));
      setBusy(false);
    }
  };

  return (
    <Dialog title={t('rate.title')} onClose={onClose} className="rate-dialog">
      <form onSubmit={submit}>
        <p>{t('rate.offer', { title: chatTitle(chat.title, t) })}</p>
        <fieldset className="stars">
          <legend>{t('rate.stars')}</legend>
          {[1, 2, 3, 4, 5].map((n) => (
            <label key={n} className={n <= rating ? 'on' : undefined} title={t('rate.star', { n })}>
              <input type="radio" name="rating" value={n} checked={rating === n} onChange={() => setRating(n)} />
              <span aria-hidden="true">★</span>
              <span className="visually-hidden">{t('rate.star', { n })}</span>
            </label>
          ))}
        </fieldset>
        <label>
          {t('rate.comment')}
          <textarea value={comment} onChange={(e) => setComment(e.target.value)} rows={3} />
        </label>
        <label>
          {t('rate.contact')}
          <input value={contact} onChange={(e) => setContact(e.target.value)} />
        </label>
        {error && (
          <p className="notice error" role="alert">
            {error}
          </p>
        )}
        <div className="actions">
          <button type="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="primary" disabled={busy}>
            {t('rate.submit')}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
