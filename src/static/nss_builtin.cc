// Linked only into the static build (KELO_STATIC).
//
// glibc's static getaddrinfo, getpwuid_r and getgrgid_r still follow /etc/nsswitch.conf. Its
// "files" and "dns" services are built into libc, but for any other service listed there
// (systemd, sss, mdns4_minimal, myhostname, resolve, ...) it dlopen()s the host's
// libnss_<service>.so.2, which brings a second, shared libc into the process; the static binary
// then crashes (seen with "passwd: files systemd" and a uid missing from /etc/passwd). Before
// main, the databases the agent uses are pinned to the built-in services, so no module is ever
// loaded: host names come from /etc/hosts and DNS (/etc/resolv.conf), owner names from
// /etc/passwd and /etc/group (a name not found there is simply left out of the tar header).

#include <nss.h>

namespace {

[[gnu::constructor]] void UseBuiltInNssServices() {
  __nss_configure_lookup("hosts", "files dns");
  __nss_configure_lookup("passwd", "files");
  __nss_configure_lookup("group", "files");
}

}  // namespace
