/*
 * Asks for a save path without blocking the caller. ask first hands the question to the
 * FileChooser portal, turning Qt-style name filters into the portal's label-and-patterns pairs. It
 * falls back to a QFileDialog only when the portal reports itself unavailable. Either way the
 * result comes back through the answer callback. The Qt dialog is parented to owner and deletes
 * itself on close, and both of its outcomes go through one shared flag, so answer runs at most
 * once.
 */
#include "ui/main/SaveFileChooser.h"

#include "platform/FileChooserPortal.h"
#include "ui/main/DialogOwnership.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>
#include <QWindow>

namespace UI {

namespace {

// Qt's dialog at a size where name, size, type and date all show, within the screen.
constexpr QSize kQtDialogSize(760, 480);

// "Log files (*.txt)" as the portal takes it: {"Log files", {"*.txt"}}.
QList<std::pair<QString, QStringList>> portalFilters(const QStringList &nameFilters)
{
    // The pattern is anchored at the end, so the greedy first group takes everything before the
    // last parenthesised part: "Logs (*.txt *.log)" gives "Logs " and "*.txt *.log", while "All
    // files" with no parentheses does not match.
    static const QRegularExpression form(QStringLiteral("^(.*)\\(([^()]*)\\)$"));
    QList<std::pair<QString, QStringList>> filters;
    for (const QString &nameFilter : nameFilters) {
        const QRegularExpressionMatch match = form.match(nameFilter.trimmed());
        if (!match.hasMatch())
            continue;
        filters.append({ match.captured(1).trimmed(),
                         match.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts) });
    }
    return filters;
}

} // namespace

QString SaveFileChooser::documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // writableLocation can name a Documents folder that was never created, so only an existing one
    // is used.
    if (!documents.isEmpty() && QDir(documents).exists())
        return documents;
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

void SaveFileChooser::ask(QWidget *owner, const Question &question,
                          std::function<void(const QString &path)> answer)
{
    Platform::FileChooserPortal::SaveQuestion portalQuestion{ question.caption, question.folder,
                                                              question.fileName,
                                                              portalFilters(question.nameFilters) };
    QWindow *window = owner->window()->windowHandle();
    // The callback copies question and answer because it runs after ask has returned.
    Platform::FileChooserPortal::saveFile(
            window, portalQuestion, owner,
            [owner, question, answer](Platform::FileChooserPortal::Outcome outcome,
                                      const QString &path) {
                // Only an unavailable portal falls back to the Qt dialog; any other outcome, a
                // cancel included, goes straight to answer with the portal's path.
                if (outcome == Platform::FileChooserPortal::Outcome::Unavailable)
                    askWithQtDialog(owner, question, answer);
                else
                    answer(path);
            });
}

void SaveFileChooser::askWithQtDialog(QWidget *owner, const Question &question,
                                      const std::function<void(const QString &path)> &answer)
{
    auto *dialog = new QFileDialog(owner, question.caption, question.folder);
    attachToWindow(dialog, owner, DialogSize::Resizable);
    // The dialog frees itself once closed, so nothing else holds or deletes it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(question.nameFilters);
    dialog->selectFile(QDir(question.folder).filePath(question.fileName));
    // The details view would cut its columns at the dialog's own small size.
    QSize size = kQtDialogSize;
    // The size is bounded by 90% of the screen's available area: with 800×600 available the cap is
    // 720×540, so 760×480 becomes 720×480.
    if (const QScreen *screen = owner->screen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    dialog->resize(size);
    // Only Qt's own widget-based dialog has this child; a native dialog has none and keeps its own
    // layout.
    if (auto *list = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *header = list->header();
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // The shared flag lets the first of accepted or rejected answer and ignores any later call.
    // Both connections use owner as their context, so neither runs once owner is destroyed.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QDialog::accepted, owner, [dialog, answer, answered] {
        if (!std::exchange(*answered, true))
            answer(dialog->selectedFiles().value(0));
    });
    QObject::connect(dialog, &QDialog::rejected, owner, [answer, answered] {
        if (!std::exchange(*answered, true))
            answer({});
    });
    // open() shows the dialog window-modal and returns at once, unlike exec().
    dialog->open();
}

} // namespace UI
