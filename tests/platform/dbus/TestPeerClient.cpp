// A bare peer-to-peer client for the transport tests: connects to the D-Bus address given on
// the command line and looks one name up through the dispatch interface, without the session
// bus (so that it can run as another user). Exit 0 when the call was answered, 1 when not.
// Usage: zel_test_peer_client ADDRESS OBJECT_PATH
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ADDRESS OBJECT_PATH\n", argv[0]);
        return 2;
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) {
        r = sd_bus_set_address(bus, argv[1]);
    }
    if (r >= 0) {
        r = sd_bus_start(bus);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (r >= 0) {
        r = sd_bus_call_method(bus, nullptr, argv[2], "org.zel.Dispatch", "GetIDsOfNames", &error,
                               &reply, "s", "Echo");
    }
    if (r < 0) {
        std::fprintf(stderr, "refused: %s\n", error.message ? error.message : std::strerror(-r));
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return r < 0 ? 1 : 0;
}
