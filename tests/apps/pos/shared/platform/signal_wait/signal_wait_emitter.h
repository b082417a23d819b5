/*
 * Lets a test emit a signal with two arguments by calling fire().
 */
#pragma once

#include <QObject>
#include <QString>

namespace pos::test {

class Emitter : public QObject {
  Q_OBJECT
 public:
  void fire(int value, const QString& text) { emit fired(value, text); }
 signals:
  void fired(int value, QString text);
};

}  // namespace pos::test
