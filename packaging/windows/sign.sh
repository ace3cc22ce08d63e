#!/usr/bin/env bash
# Signs Windows programs, DLLs and installers in place with Authenticode (SHA-256, osslsigncode),
# when a code-signing certificate is given from outside through the environment:
#   BOOTLOADER_SIGN_PKCS12         a .pfx/.p12 file with the certificate (and its chain) and the key, or
#   BOOTLOADER_SIGN_CERT           the certificate and its chain (PEM or DER), with
#   BOOTLOADER_SIGN_KEY            its private key (PEM or DER)
#   BOOTLOADER_SIGN_PASSWORD_FILE  a file holding the key's password (leave unset for a key without one)
#   BOOTLOADER_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping service (optional): signatures stamped by
#                                  one stay valid after the certificate expires
# None of these set: says the files stay unsigned and succeeds. Any of them set wrongly: fails, naming
# the variable, and leaves the files as they were. The password goes to osslsigncode as a file, so it
# appears on no command line, and nothing here prints it or the key.
# Usage: sign.sh FILE...
set -euo pipefail

fail() {
    echo "sign.sh: $*" >&2
    exit 1
}

[[ $# -gt 0 ]] || fail "no file to sign given (usage: sign.sh FILE...)"

pkcs12=${BOOTLOADER_SIGN_PKCS12:-}
cert=${BOOTLOADER_SIGN_CERT:-}
key=${BOOTLOADER_SIGN_KEY:-}
password_file=${BOOTLOADER_SIGN_PASSWORD_FILE:-}
timestamp_url=${BOOTLOADER_SIGN_TIMESTAMP_URL:-}

if [[ -z "$pkcs12$cert$key$password_file$timestamp_url" ]]; then
    echo "unsigned: $* (no code-signing certificate given; set BOOTLOADER_SIGN_PKCS12 or" \
        "BOOTLOADER_SIGN_CERT and BOOTLOADER_SIGN_KEY to sign)"
    exit 0
fi

# A variable that names a file must name a readable one.
readable() {
    [[ -f "${!1}" && -r "${!1}" ]] || fail "$1 names '${!1}', which is no readable file: give the path of the file"
}

signer=()
if [[ -n "$pkcs12" ]]; then
    [[ -z "$cert$key" ]] ||
        fail "BOOTLOADER_SIGN_PKCS12 and BOOTLOADER_SIGN_CERT/BOOTLOADER_SIGN_KEY are both set: give one of the two"
    readable BOOTLOADER_SIGN_PKCS12
    signer=(-pkcs12 "$pkcs12")
elif [[ -n "$cert" && -n "$key" ]]; then
    readable BOOTLOADER_SIGN_CERT
    readable BOOTLOADER_SIGN_KEY
    signer=(-certs "$cert" -key "$key")
elif [[ -n "$cert" ]]; then
    fail "BOOTLOADER_SIGN_CERT is set but BOOTLOADER_SIGN_KEY is not: name the certificate's private key too"
elif [[ -n "$key" ]]; then
    fail "BOOTLOADER_SIGN_KEY is set but BOOTLOADER_SIGN_CERT is not: name the certificate that belongs to the key"
else
    fail "BOOTLOADER_SIGN_PASSWORD_FILE or BOOTLOADER_SIGN_TIMESTAMP_URL is set without a certificate:" \
        "set BOOTLOADER_SIGN_PKCS12, or BOOTLOADER_SIGN_CERT and BOOTLOADER_SIGN_KEY"
fi
if [[ -n "$password_file" ]]; then
    readable BOOTLOADER_SIGN_PASSWORD_FILE
    signer+=(-readpass "$password_file")
fi
[[ -z "$timestamp_url" ]] || signer+=(-ts "$timestamp_url")

command -v osslsigncode > /dev/null || fail "osslsigncode is not installed (apt-get install osslsigncode)"

for file in "$@"; do
    [[ -f "$file" ]] || fail "no file $file to sign"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every file is signed into the work folder first and replaces its original only when all are
# signed, so a failure leaves no mix of signed and unsigned files.
index=0
for file in "$@"; do
    index=$((index + 1))
    # Never a prompt: a build waits for no one.
    if ! osslsigncode sign "${signer[@]}" -h sha256 -n bootloader -in "$file" -out "$work/$index" \
        < /dev/null > "$work/log" 2>&1; then
        # osslsigncode's own lines, without OpenSSL's error queue and the prompts it tried.
        said=$(grep -Ev '^[0-9A-F]+:error:|^Enter PEM pass phrase:|^Failed$|^[[:space:]]*$' "$work/log" | head -n 3 | tr '\n' ' ')
        if grep -q "Wrong password" "$work/log"; then
            fail "could not sign $file: the password in BOOTLOADER_SIGN_PASSWORD_FILE does not open the key," \
                "or the key has a password and BOOTLOADER_SIGN_PASSWORD_FILE is not set (osslsigncode: $said)"
        elif grep -q "key values mismatch" "$work/log"; then
            fail "could not sign $file: the key does not belong to the certificate; give the key the certificate" \
                "was issued for (osslsigncode: $said)"
        elif grep -q "Unrecognized file type\|unsupported input file type" "$work/log"; then
            fail "could not sign $file: it is no Windows program, DLL or installer (osslsigncode: $said)"
        fi
        fail "could not sign $file (osslsigncode: $said): check that the certificate is one for code signing"
    fi
done
index=0
for file in "$@"; do
    index=$((index + 1))
    # cat keeps the original's owner and mode.
    cat "$work/$index" > "$file"
    echo "signed: $file"
done
