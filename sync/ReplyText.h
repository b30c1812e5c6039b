#pragma once
// What the program keeps of a service reply for the user and for the sign-in log: only what is
// known to be safe. A text taken from a reply (a "message" or "error" member, a plain body's first
// line, a header, a redirect's address) passes ReplyText wherever it is shown, printed or logged;
// a reply's log entry is its outline, never its body.
#include <QString>

#include "sync/HttpTransport.h"

namespace qm {

// SyncLog::FromReply: redacted, and long opaque runs replaced by their length.
QString ReplyText(const QString& text);
// A text that names service addresses, as it is shown: the user part's password (or a token
// standing alone before "@") of every address replaced by its length, even where the address is
// not valid, then SyncLog::Redact.
QString AddressText(const QString& text);
// The log's account of a reply's body: its content type and length and, for a JSON body, its
// outline (every member name, through ReplyText, with its value's type and length:
// {"error" text(7) "db down", "items" list(2) [number(1), …]}). With
// `texts`, the "message" and "error" members also show their text through ReplyText. No other
// value of the body, whatever its form.
QString ReplyOutline(const HttpReply& reply, bool texts);
// A parser's failure message without the piece of the reply it quotes ("; last read: '…'").
QString ParserFailure(const QString& what);

}  // namespace qm
