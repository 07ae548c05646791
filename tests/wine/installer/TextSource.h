// The texts the installer's windows show in these tests: a stand-in of the language library's
// ordinal 1, with button captions that name their text number and one message of the test's
// choosing.
#pragma once

#include <windows.h>

// The text number the tests' message is shown under.
inline constexpr int kTestMessage = 500;

// Sets the message shown as kTestMessage (nullptr: the library has no such text).
void SetTestMessage(LPCWSTR message);

LPCWSTR WINAPI TestText(int textNumber);
