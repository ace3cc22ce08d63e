#!/usr/bin/env bash
# The release step's Authenticode signing (packaging/windows/sign.sh) with a throwaway code-signing
# certificate made here: a certificate authority of its own and a certificate it issued, the key
# encrypted with a password. The release is built with it into the output folder
# (packaging/windows/build.sh <output>); osslsigncode verify, with the throwaway authority as the only
# trusted one, must accept each program, the DLL and the installer, and the copies inside the zip
# and the installer. Then each way of giving the certificate, and each wrong one, on single files:
# a wrong one fails, names its cause and leaves the file as it was; the password is never printed.
# Usage: sign_test.sh <folder made by packaging/windows/build.sh> <output folder for the signed release>
# Installs what it needs beyond what build.sh does: openssl, osslsigncode, msitools (msiextract), unzip.
set -euo pipefail

unsigned=$(realpath "$1")
output=$(realpath -m "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
sign=$root/packaging/windows/sign.sh

"$root/tools/setup/install-packages.sh" --program openssl osslsigncode msitools unzip

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

started=$(date +%s)

# --- The throwaway certificates -----------------------------------------------------------------

keys=$work/keys
mkdir "$keys"
password="throwaway $RANDOM-$RANDOM password"
printf '%s\n' "$password" > "$keys/password"
# Makes an authority: <name> (files <name>.pem, <name>.key).
make_authority() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1 test authority" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$keys/$1.key" -out "$keys/$1.pem" 2> "$work/openssl.log" ||
        fail "openssl could not make the $1 authority: $(cat "$work/openssl.log")"
}
# Makes a code-signing certificate issued by an authority, its key encrypted with the password:
# <authority> <name> (files <name>.pem, <name>.key).
make_signer() {
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
        > "$keys/signer.ext"
    openssl req -newkey rsa:2048 -subj "/CN=$2 test signer" -passout "file:$keys/password" \
        -keyout "$keys/$2.key" -out "$keys/$2.csr" 2> "$work/openssl.log" &&
        openssl x509 -req -in "$keys/$2.csr" -CA "$keys/$1.pem" -CAkey "$keys/$1.key" -CAcreateserial \
            -days 2 -extfile "$keys/signer.ext" -out "$keys/$2.pem" 2>> "$work/openssl.log" ||
        fail "openssl could not make the $2 certificate: $(cat "$work/openssl.log")"
}
make_authority trusted
make_signer trusted signer
make_authority other
make_signer other stranger
# The same certificate and key as one PKCS#12 file, as certificate vendors hand them out (openssl
# reads a second line for the output's password when both name the same file, hence the copy).
cp "$keys/password" "$keys/password-again"
openssl pkcs12 -export -in "$keys/signer.pem" -inkey "$keys/signer.key" -passin "file:$keys/password" \
    -passout "file:$keys/password-again" -out "$keys/signer.p12" 2> "$work/openssl.log" ||
    fail "openssl could not make the PKCS#12 file: $(cat "$work/openssl.log")"
# The key without a password, for a signer kept in a vault that hands it out decrypted.
openssl pkey -in "$keys/signer.key" -passin "file:$keys/password" -out "$keys/plain.key" 2> "$work/openssl.log" ||
    fail "openssl could not decrypt the key: $(cat "$work/openssl.log")"
printf 'not the password\n' > "$keys/wrong-password"

# Accepted by osslsigncode with the throwaway authority as the only trusted one, signed by our signer.
expect_signed() {
    osslsigncode verify -CAfile "$keys/trusted.pem" -in "$1" > "$work/verify.log" 2>&1 ||
        fail "osslsigncode verify does not accept $1: $(tail -n 5 "$work/verify.log")"
    grep -q "CN=signer test signer" "$work/verify.log" || fail "$1 is not signed by the throwaway signer"
}
expect_refused() {
    ! osslsigncode verify -CAfile "$keys/trusted.pem" -in "$1" > /dev/null 2>&1 ||
        fail "osslsigncode verify accepts $1, signed by a certificate of another authority"
}

# --- The release, built with the certificate ------------------------------------------------------

BOOTLOADER_SIGN_CERT=$keys/signer.pem BOOTLOADER_SIGN_KEY=$keys/signer.key \
    BOOTLOADER_SIGN_PASSWORD_FILE=$keys/password \
    "$root/packaging/windows/build.sh" "$output" > "$work/build.log" 2>&1 ||
    fail "the signed build failed: $(tail -n 20 "$work/build.log")"
! grep -qF "$password" "$work/build.log" || fail "the build printed the password"
msi=$(find "$output" -maxdepth 1 -name 'bootloader-*-x64.msi')
[[ -n "$msi" && $(wc -l <<< "$msi") -eq 1 ]] || fail "the signed build left no single installer in $output: $(ls "$output")"
for file in bootloader.exe bootloader-cli.exe hidapi.dll "$(basename "$msi")"; do
    expect_signed "$output/$file"
done
# Whoever unpacks the zip or installs the installer gets the signed files.
mkdir "$work/zip" "$work/msi"
unzip -q "$output/bootloader-windows-x64.zip" -d "$work/zip"
(cd "$work/msi" && msiextract "$msi" > /dev/null) || fail "msiextract could not unpack $msi"
for file in bootloader.exe bootloader-cli.exe hidapi.dll; do
    cmp -s "$work/zip/$file" "$output/$file" || fail "the zip's $file is not the signed one"
    packed=$(find "$work/msi" -type f -name "$file")
    [[ -n "$packed" ]] || fail "the installer holds no $file"
    cmp -s "$packed" "$output/$file" || fail "the installer's $file is not the signed one"
done
# The check judges: a file signed by a certificate of another authority is not accepted.
cp "$unsigned/hidapi.dll" "$work/stranger.dll"
BOOTLOADER_SIGN_CERT=$keys/stranger.pem BOOTLOADER_SIGN_KEY=$keys/stranger.key \
    BOOTLOADER_SIGN_PASSWORD_FILE=$keys/password "$sign" "$work/stranger.dll" > /dev/null
expect_refused "$work/stranger.dll"
echo "signed release: the programs, hidapi.dll, the installer and the copies in the zip and the installer verified ($(( $(date +%s) - started )) s)"

# --- Each way of giving a certificate, and each wrong one -------------------------------------------

# One case per line: name | settings (VARIABLE=value, space-separated; @ stands for the keys folder) |
# expected outcome: "signed", "unsigned", or a text the failure message must hold.
cases="
certificate and encrypted key | BOOTLOADER_SIGN_CERT=@/signer.pem BOOTLOADER_SIGN_KEY=@/signer.key BOOTLOADER_SIGN_PASSWORD_FILE=@/password | signed
PKCS#12 file | BOOTLOADER_SIGN_PKCS12=@/signer.p12 BOOTLOADER_SIGN_PASSWORD_FILE=@/password | signed
key without a password | BOOTLOADER_SIGN_CERT=@/signer.pem BOOTLOADER_SIGN_KEY=@/plain.key | signed
nothing given | | unsigned
certificate file missing | BOOTLOADER_SIGN_CERT=@/missing.pem BOOTLOADER_SIGN_KEY=@/signer.key BOOTLOADER_SIGN_PASSWORD_FILE=@/password | BOOTLOADER_SIGN_CERT names
certificate without key | BOOTLOADER_SIGN_CERT=@/signer.pem BOOTLOADER_SIGN_PASSWORD_FILE=@/password | BOOTLOADER_SIGN_KEY is not
key without certificate | BOOTLOADER_SIGN_KEY=@/signer.key BOOTLOADER_SIGN_PASSWORD_FILE=@/password | BOOTLOADER_SIGN_CERT is not
both ways at once | BOOTLOADER_SIGN_PKCS12=@/signer.p12 BOOTLOADER_SIGN_CERT=@/signer.pem BOOTLOADER_SIGN_KEY=@/signer.key | both set
password file only | BOOTLOADER_SIGN_PASSWORD_FILE=@/password | without a certificate
password file missing | BOOTLOADER_SIGN_PKCS12=@/signer.p12 BOOTLOADER_SIGN_PASSWORD_FILE=@/missing | BOOTLOADER_SIGN_PASSWORD_FILE names
wrong password | BOOTLOADER_SIGN_CERT=@/signer.pem BOOTLOADER_SIGN_KEY=@/signer.key BOOTLOADER_SIGN_PASSWORD_FILE=@/wrong-password | does not open the key
wrong password for PKCS#12 | BOOTLOADER_SIGN_PKCS12=@/signer.p12 BOOTLOADER_SIGN_PASSWORD_FILE=@/wrong-password | does not open the key
encrypted key, no password | BOOTLOADER_SIGN_CERT=@/signer.pem BOOTLOADER_SIGN_KEY=@/signer.key | BOOTLOADER_SIGN_PASSWORD_FILE is not set
key of another certificate | BOOTLOADER_SIGN_CERT=@/stranger.pem BOOTLOADER_SIGN_KEY=@/plain.key | the key does not belong to the certificate
"
trim() {
    local text=${1#"${1%%[![:space:]]*}"}
    echo "${text%"${text##*[![:space:]]}"}"
}
while IFS='|' read -r name settings expected; do
    name=$(trim "$name")
    [[ -n "$name" ]] || continue
    expected=$(trim "$expected")
    environment=()
    for setting in $settings; do environment+=("${setting//@/$keys}"); done
    # The DLL and a text file that is no Windows program: either both are signed or neither changes.
    cp "$unsigned/hidapi.dll" "$work/case.dll"
    status=0
    env -u BOOTLOADER_SIGN_PKCS12 -u BOOTLOADER_SIGN_CERT -u BOOTLOADER_SIGN_KEY -u BOOTLOADER_SIGN_PASSWORD_FILE \
        -u BOOTLOADER_SIGN_TIMESTAMP_URL "${environment[@]}" "$sign" "$work/case.dll" < /dev/null > "$work/case.log" 2>&1 ||
        status=$?
    ! grep -qF "$password" "$work/case.log" || fail "$name: the password was printed"
    case $expected in
        signed)
            [[ $status -eq 0 ]] || fail "$name: sign.sh failed: $(cat "$work/case.log")"
            expect_signed "$work/case.dll"
            ;;
        unsigned)
            [[ $status -eq 0 ]] || fail "$name: sign.sh failed: $(cat "$work/case.log")"
            grep -q "^unsigned: " "$work/case.log" || fail "$name: sign.sh did not say the file stays unsigned: $(cat "$work/case.log")"
            cmp -s "$work/case.dll" "$unsigned/hidapi.dll" || fail "$name: the file changed"
            ;;
        *)
            [[ $status -ne 0 ]] || fail "$name: sign.sh succeeded: $(cat "$work/case.log")"
            grep -qF "$expected" "$work/case.log" || fail "$name: the message does not say '$expected': $(cat "$work/case.log")"
            cmp -s "$work/case.dll" "$unsigned/hidapi.dll" || fail "$name: the file changed"
            ;;
    esac
    echo "sign.sh, $name: $expected"
done <<< "$cases"

# A file osslsigncode cannot sign among the files: none of them changes.
cp "$unsigned/hidapi.dll" "$work/first.dll"
echo "no Windows program" > "$work/second.exe"
! BOOTLOADER_SIGN_PKCS12=$keys/signer.p12 BOOTLOADER_SIGN_PASSWORD_FILE=$keys/password \
    "$sign" "$work/first.dll" "$work/second.exe" < /dev/null > "$work/case.log" 2>&1 || fail "sign.sh signed a text file"
grep -q "could not sign $work/second.exe: it is no Windows program" "$work/case.log" ||
    fail "the file that failed and why are not named: $(cat "$work/case.log")"
cmp -s "$work/first.dll" "$unsigned/hidapi.dll" || fail "the first file was signed although the second failed"

echo "signing: the release verified, each way of giving the certificate signed, each wrong one refused" \
    "with its cause, the password never printed ($(( $(date +%s) - started )) s)"
