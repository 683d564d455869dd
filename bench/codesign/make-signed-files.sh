#!/usr/bin/env bash
# Makes large signed files for codesign_verify_bench in the folder given
# (default: a new temporary folder): big.msi (an MSI package made by wixl
# around a random payload) and big.cab and bigz.cab (gcab, stored and
# MSZIP), each signed by osslsigncode with a throwaway self-signed key.
#   make-signed-files.sh [folder] [payload MiB]
set -euo pipefail
dir=${1:-$(mktemp -d)}
mib=${2:-40}
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 7 \
  -subj "/CN=Bench Signer" 2>/dev/null
head -c $((mib * 1048576)) /dev/urandom > payload.bin
cat > p.wxs <<'X'
<?xml version="1.0"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
 <Product Id="*" Name="Bench" Language="1033" Version="1.0.0" Manufacturer="Bench"
   UpgradeCode="12345678-1234-1234-1234-123456789012">
  <Package InstallerVersion="200" Compressed="yes"/>
  <Media Id="1" Cabinet="p.cab" EmbedCab="yes"/>
  <Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder">
   <Directory Id="D" Name="Bench"><Component Id="C" Guid="12345678-1234-1234-1234-123456789013">
    <File Id="F" Source="payload.bin"/></Component></Directory></Directory></Directory>
  <Feature Id="Main" Level="1"><ComponentRef Id="C"/></Feature>
 </Product>
</Wix>
X
wixl -o big-unsigned.msi p.wxs
gcab -c big-unsigned.cab payload.bin
gcab -cz bigz-unsigned.cab payload.bin
rm -f big.msi big.cab bigz.cab
for f in big.msi big.cab bigz.cab; do
  osslsigncode sign -certs cert.pem -key key.pem -in "${f%.*}-unsigned.${f##*.}" -out "$f" >/dev/null
done
ls -l "$dir"/big.msi "$dir"/big.cab "$dir"/bigz.cab
