// Program-wide state, until OrvRegistros and OrvDigitais take their
// translator from their main like the other programs.
#include "FormTranslation.h"

namespace orv {

void TranslateForm(QWidget* form) { TranslateForm(form, ProgramTranslator()); }

} // namespace orv
