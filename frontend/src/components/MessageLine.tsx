import { toneText } from './ui';

/** A section's own message line, coloured by the message's tone; nothing when empty. */
export function MessageLine({ msg, className = 'mt-2 text-xs' }: { msg: string; className?: string }) {
  if (!msg) return null;
  return <p className={`${className} break-words ${toneText(msg)}`}>{msg}</p>;
}
