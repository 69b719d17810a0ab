// The calibration program's entry point: the program object and the framework's start.
#include "app/brindle_app.h"

namespace {

brindle::CBrindleApp theApp;

}  // namespace

int main() { return afx::AfxWinMain(); }
