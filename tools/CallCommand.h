#pragma once
// `zeltool call`: calls one automation member of a server by name, binding late (one name
// look-up), and prints the result and every by-reference output. Relies on the automation
// driver and the bus transport's activation by ProgID.
#include <ostream>
#include <string>
#include <vector>

namespace zel {

// `args` are the words after "call":
//   [--progid ID] [--json] [--quiet] [--get | --set VALUE] MEMBER [ARGS...] | --list | --help
// ID defaults to "Zel.Document". Without --get / --set, MEMBER is invoked as a method with
// ARGS. An argument is typed with a prefix: i2:3, i4:3, ui4:7, r4:1.5, r8:2.5, bool:1
// (also true / false), str:text; an untyped number is i4 when integral (and within 32 bits),
// r8 otherwise; other untyped text is a string. A leading star passes a reference that the
// server fills: *r4, *i2:5 (with an initial value), *bool, *str, *variant ... After the call
// the result and then each reference's value are printed, one per line (an empty result prints
// nothing); --json prints {"result": ..., "out": [...]} instead. Options are recognised
// anywhere before "--"; every word after it is an argument. While a method call waits and
// standard error is a terminal, a progress line there shows the server's status text and
// progress (a Measure's locations); --quiet leaves it out.
// --list prints the server's member table instead; --help the usage with the exit statuses.
// A relative path given to Zel.Document's OpenFile or SaveFile is made absolute in the caller's
// folder; a server that the call had to start is announced on `err` (it holds a new document).
// The outputs of Zel.Document's GetParams, GetPosAt and GetLaserProperties are printed with
// their names and units. A call of Zel.Document that returned FALSE or that the document ignored
// (an AddPosition that added no location, a property that kept its value, a laser set-up that
// was not taken) is explained on `err`: the reason the document's state gives, then its message
// log. A member called with the wrong number of arguments gets its signature there, each
// argument's name and unit. Returns 0 when the call was made (and a method's BOOL result is TRUE),
// 1 when it was made and the method returned FALSE or was ignored, 2 when it could not be made (a
// usage error, no server, an automation error; the text on `err`). --get / --set on a method is
// refused (2) without calling it.
int RunCallCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zel
