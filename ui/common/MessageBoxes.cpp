/*
 * Builds the start-up and error boxes and shows them modally. Making a box is kept apart from
 * running it, so one can be had without waiting on the user; the two Show methods only build and
 * exec.
 */
#include "ui/common/MessageBoxes.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace morvenal::ui {

std::unique_ptr<QMessageBox> MakeStartupBox(QWidget* owner)
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::NoIcon, QStringLiteral("О программе..."),
        QStringLiteral("Тестовый монитор приема данных азимута с ПЛИС по псевдо-UART\n"
                       "Автор: Quendor\n"
                       "https://quendor.example/morvenal"),
        QMessageBox::Ok, owner);
    box->setTextFormat(Qt::PlainText);
    return box;
}

std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* owner, const QString& message, const QString& details)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical,
                                             ApplicationTitle(QCoreApplication::applicationFilePath()),
                                             WithFullStop(message), QMessageBox::Ok, owner);
    // Markup characters in a message appear as typed instead of being taken for tags.
    box->setTextFormat(Qt::PlainText);
    // A start from the desktop's menu has no terminal to read the reason
    // on: the box keeps it, out of the way of its text.
    if (!details.isEmpty())
        box->setDetailedText(details);
    return box;
}

void ModalMessageBoxes::ShowStartup(QWidget* owner)
{
    MakeStartupBox(owner)->exec();
}

void ModalMessageBoxes::ShowError(QWidget* owner, const QString& message, const QString& details)
{
    // The temporary pointer keeps the box alive until exec returns, then deletes it.
    MakeErrorBox(owner, message, details)->exec();
}

QString WithFullStop(const QString& message)
{
    // The empty test comes first, as back() needs a character. A final '.' is not greater than
    // itself, so it is not doubled.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString ApplicationTitle(const QString& executablePath)
{
    const QString name = QFileInfo(executablePath).fileName();
    // Without a dot indexOf gives -1, for which left returns the whole name. "MyTool.bin" becomes
    // "MyTool" here and "Mytool" below.
    const QString stem = name.left(name.indexOf(QLatin1Char('.')));
    return stem.left(1) + stem.mid(1).toLower();
}

}  // namespace morvenal::ui
