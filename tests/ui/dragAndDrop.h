#pragma once

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

// How a widget answered each step of a drag and drop.
struct DropAnswer {
    bool enter = false;
    bool move = false;
    bool drop = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Drags `data` over the middle of `target` and drops it there, as a file
// manager offering every action would.
inline DropAnswer dragAndDrop(QWidget* target, const QMimeData& data)
{
    const QPoint middle = target->rect().center();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    DropAnswer answer;
    QDragEnterEvent enter(middle, offered, &data, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    answer.enter = enter.isAccepted();
    QDragMoveEvent move(middle, offered, &data, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    QApplication::sendEvent(target, &move);
    answer.move = move.isAccepted();
    QDropEvent drop(middle, offered, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(target, &drop);
    answer.drop = drop.isAccepted();
    answer.action = drop.dropAction();
    return answer;
}
