#pragma once
// Qt's own texts in Thai (the file dialogs' buttons, columns and questions):
// Qt's Thai translation where the system has one (qtbase_th.qm in Qt's
// translations folder), else the program's own for the file dialogs.

class QCoreApplication;
class QTranslator;

namespace korvanta {

// The program's Thai for the texts the file dialogs ask Qt for; untranslated
// texts stay as Qt has them.
QTranslator* makeQtFileDialogThaiTranslator();
// Installs both on app, Qt's translation first in line. True when Qt's own
// Thai translation was found.
bool installQtThaiTexts(QCoreApplication& app);

}  // namespace korvanta
