#!/bin/sh
# The meta-data of ocf:yondra:RemoteGroup: valid against pcs's OCF 1.1 schema (pcs refuses an
# agent otherwise); against the older stock DTD (as ocf-tester checks it) the only complaints are
# what OCF 1.1 added (reloadable, unique-group, the select type with its options, the reload-agent
# action), with no internal subset; valid against the stock RELAX NG schema once reloadable and
# unique-group are taken out; and true to the resource's attributes, defaults, actions and the
# package's version.
#   check_meta_data.sh PROGRAM VERSION
set -u
prog=$1
version=$2
schemas=/usr/share/resource-agents
pcs_schema=/usr/share/pcs/data/ocf-1.1.rng
command -v xmllint >/dev/null 2>&1 ||
  { echo "FAIL: xmllint is missing: install libxml2-utils (scripts/packages.sh does)"; exit 1; }
for f in ra-api-1.dtd metadata.rng; do
  [ -r "$schemas/$f" ] ||
    { echo "FAIL: $schemas/$f is missing: install resource-agents (scripts/packages.sh does)"; exit 1; }
done
[ -r "$pcs_schema" ] || { echo "FAIL: $pcs_schema is missing: install pcs (scripts/packages.sh does)"; exit 1; }
fail=0
md=$(mktemp)
trap 'rm -f "$md" "$md.10" "$md.dtd"' EXIT
"$prog" meta-data >"$md" || { echo "meta-data exited $?"; exit 1; }

xmllint --noout --relaxng "$pcs_schema" "$md" 2>&1 | grep -v 'failed to load external entity\|^<!DOCTYPE\|^ *^$' |
  grep -qv ' validates$' && { echo "FAIL: pcs's OCF 1.1 schema"; xmllint --noout --relaxng "$pcs_schema" "$md"; fail=1; }
grep -q '<!DOCTYPE resource-agent SYSTEM "ra-api-1.dtd">' "$md" ||
  { echo "FAIL: the DOCTYPE names the stock DTD and nothing else"; fail=1; }
(cd "$schemas" && xmllint --noout --valid - <"$md") 2>"$md.dtd"
if grep 'validity error' "$md.dtd" |
    grep -v 'No declaration for attribute \(reloadable\|unique-group\) of element parameter' |
    grep -v 'Value "reload-agent" for attribute name of action is not among the enumerated set' |
    grep -v 'Value "select" for attribute type of content is not among the enumerated set' |
    grep -v 'No declaration for \(attribute value of \)\?element option' |
    grep -v 'Element content was declared EMPTY this one has content' |
    grep .; then
  echo "FAIL: DTD complaints beyond OCF 1.1's additions"; fail=1
fi
grep -q 'private' "$md" && { echo "FAIL: private is no OCF 1.1 attribute"; fail=1; }
sed -e 's/ reloadable="1"//; s/ unique-group="[^"]*"//' "$md" >"$md.10"
xmllint --noout --relaxng "$schemas/metadata.rng" "$md.10" || { echo "FAIL: RELAX NG"; fail=1; }

q() { xmllint --xpath "$1" "$md" 2>/dev/null; }

# name type default(- none, "" empty) required reloadable unique-group (- not set)
while read -r name type def req rel uniq; do
  p="/resource-agent/parameters/parameter[@name='$name']"
  got="[$(q "string($p/content/@type)")]"
  if [ "$(q "count($p/content/@default)")" = 0 ]; then got="$got[-]"
  else got="$got[$(q "string($p/content/@default)")]"; fi
  for a in required reloadable unique-group; do
    v=$(q "string($p/@$a)"); got="$got[${v:--}]"
  done
  [ "$def" = '""' ] && def=
  want="[$type][$def][$req][$rel][$uniq]"
  [ "$got" = "$want" ] || { echo "FAIL: $name: got $got want $want"; fail=1; }
  [ -n "$(q "string($p/longdesc)")" ] || { echo "FAIL: $name has no description"; fail=1; }
done <<'TABLE'
IpAddress string - 1 1 remote-group
Port integer 14141 - 1 remote-group
Username string - 1 1 -
Password string - 1 1 -
GroupName string - 1 - remote-group
HRXSysName string - 1 - -
ControlMode select - 1 1 -
OfflineWaitTime integer 0 - 1 -
DomainType string "" - 1 -
BrokerIp string "" - 1 -
ReturnIntOffline string "" - 1 -
RemoteTls select auto - 1 -
TABLE
options=$(q "/resource-agent/parameters/parameter[@name='ControlMode']/content/option/@value" |
  tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
[ "$options" = 'value="OnOff" value="OnlineOnly" value="MonitorOnly"' ] ||
  { echo "FAIL: ControlMode's options: $options"; fail=1; }
options=$(q "/resource-agent/parameters/parameter[@name='RemoteTls']/content/option/@value" |
  tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
[ "$options" = 'value="auto" value="certificates" value="anonymous"' ] ||
  { echo "FAIL: RemoteTls's options: $options"; fail=1; }
[ "$(q 'count(//content[@type!="select"]/option)')" = 0 ] ||
  { echo "FAIL: options outside a select"; fail=1; }
[ "$(q 'string(/resource-agent/@version)')" = "$version" ] ||
  { echo "FAIL: agent version $(q 'string(/resource-agent/@version)'), the package's $version"; fail=1; }
top=$(q 'string(/resource-agent/longdesc)')
for phrase in 'member of a group' 'remote-tls-port' 'haclient' 'cibsecrets' 'on-fail=block'; do
  case $top in *"$phrase"*) ;; *) echo "FAIL: the agent's description does not name $phrase"; fail=1 ;; esac
done
[ "$(q 'count(/resource-agent/parameters/parameter)')" = 12 ] || { echo "FAIL: parameter count"; fail=1; }
[ "$(q 'string(/resource-agent/version)')" = 1.1 ] || { echo "FAIL: OCF version"; fail=1; }

for a in start:120s stop:120s monitor:30s reload-agent:30s validate-all:10s meta-data:5s; do
  [ "$(q "string(/resource-agent/actions/action[@name='${a%%:*}']/@timeout)")" = "${a#*:}" ] ||
    { echo "FAIL: action $a"; fail=1; }
done
[ "$fail" -eq 0 ] && echo "meta-data conforms"
exit "$fail"
