"""Whether this process runs with the sanitizers' runtime loaded beside the interpreter (a
sanitizer build's module): it reserves memory past any small address-space limit, reports an
allocation the limit refuses as an error of its own rather than letting it fail, keeps freed
memory in quarantine, and its frames take several times the stack."""


def sanitized():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()
