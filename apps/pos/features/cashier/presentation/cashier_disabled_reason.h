// A disabled widget gets no hover events, so the reason a command is disabled is shown by the
// widget that holds it: the holder answers the tool-tip request for the point under the mouse.
#pragma once

#include <QString>

class QPoint;
class QWidget;

namespace pos {

// The text shown while `command` is disabled; empty: none.
void setCashierDisabledReason(QWidget* command, const QString& reason);
QString cashierDisabledReason(const QWidget* command);
// `host` answers tool-tip requests over its disabled descendants with their reasons.
void installCashierDisabledReasonTips(QWidget* host);
// The reason shown at `pos` of `host`, empty when none (what the tool tip would say).
QString cashierDisabledReasonAt(const QWidget* host, const QPoint& pos);

}  // namespace pos
