// korvane never opens a network connection, yet the Git library as Debian builds it parses the
// system's whole certificate bundle through mbedTLS when it starts: a fifth of the work of a run
// over 200 small repositories, and more than the status of a 60,000-file working tree takes on
// its own. The executable therefore provides the one mbedTLS function the library calls to
// read that bundle (the dynamic linker binds the library's call to the executable's definition
// first). It loads no certificate and reports success, so the start-up skips the parse.
//
// Should anything in this process ever open a TLS connection, the empty trust store makes every
// certificate check fail: a peer can only be refused, never accepted unchecked. A Git library
// built without mbedTLS never calls this function.

extern "C" {

// mbedtls_x509_crt_parse_file(mbedtls_x509_crt* chain, const char* path): the number of
// certificates that failed to parse, or a negative error. The chain stays as it came,
// initialised and empty.
int mbedtls_x509_crt_parse_file(void* chain, const char* path);

int mbedtls_x509_crt_parse_file(void* /*chain*/, const char* /*path*/) { return 0; }

}  // extern "C"
