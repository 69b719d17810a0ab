#!/usr/bin/env bash
# Signs Windows programs, DLLs and installers in place with an Authenticode signature (SHA-256),
# with osslsigncode (Debian's package) and the key and certificate the release manager gives:
#   TREVALON_SIGN_CERT            the certificate with its chain (PEM or DER)
#   TREVALON_SIGN_KEY             its private key (PEM or DER)
#   TREVALON_SIGN_KEY_PASS_FILE   optional: a file holding the key's password
#   TREVALON_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamp server, so that the signature
#                                 stays valid after the certificate expires
#   sign-windows.sh FILE...
set -euo pipefail
: "${TREVALON_SIGN_CERT:?the certificate (TREVALON_SIGN_CERT)}" "${TREVALON_SIGN_KEY:?the key (TREVALON_SIGN_KEY)}"
options=(-certs "$TREVALON_SIGN_CERT" -key "$TREVALON_SIGN_KEY" -h sha256
         -n "Trevalon-200 calibration software" -i "https://trevalon.example/")
[ -n "${TREVALON_SIGN_KEY_PASS_FILE:-}" ] && options+=(-readpass "$TREVALON_SIGN_KEY_PASS_FILE")
[ -n "${TREVALON_SIGN_TIMESTAMP_URL:-}" ] && options+=(-ts "$TREVALON_SIGN_TIMESTAMP_URL")
for file in "$@"; do
    rm -f "$file.signed"
    osslsigncode sign "${options[@]}" -in "$file" -out "$file.signed" >"$file.sign.log" 2>&1 ||
        { cat "$file.sign.log"; rm -f "$file.signed" "$file.sign.log"; echo "signing $file failed" >&2; exit 1; }
    mv "$file.signed" "$file"
    rm -f "$file.sign.log"
done
