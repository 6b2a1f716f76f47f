#!/usr/bin/env bash
# calc-check.sh [BUILD]: does LibreOffice Calc open Quillon's CSV without
# asking anything? Runs the headless logger on the demo device with two
# series and the CSV log on, then has Calc (headless, installed here when
# missing: it is large, so not part of deps.sh or the test command) open the
# hour's CSV with its default import and save it as a flat OpenDocument
# sheet. Checks that the header became text, the time a date-time cell and
# every value a number equal to the one in the file. Needs root for apt.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if ! command -v soffice >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends libreoffice-calc-nogui
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/logs"
cat >"$work/settings.ini" <<EOF
[f_settings_0]
log_folder=$work/logs
log_csv=1
count=2
li0=Col1, Float, 0000FF
li1=Col2, Decimal, FF0000
EOF
"$build/app/quillon" --headless --demo --quiet --data-dir "$work" --quit-after 4
csv=$(ls "$work"/logs/log_*.csv | head -n1)
echo "CSV: $(wc -l <"$csv") lines, head:"
head -n3 "$csv"
# Calc's default import, no filter options given: what a double-click does.
HOME=$work soffice --headless --convert-to fods --outdir "$work" "$csv" >/dev/null 2>&1
fods="$work/$(basename "${csv%.csv}").fods"
python3 - "$csv" "$fods" <<'PY'
import csv, sys, xml.etree.ElementTree as ET
src, fods = sys.argv[1], sys.argv[2]
rows = list(csv.reader(open(src, newline='', encoding='utf-8')))
ns = {'table': 'urn:oasis:names:tc:opendocument:xmlns:table:1.0',
      'office': 'urn:oasis:names:tc:opendocument:xmlns:office:1.0',
      'text': 'urn:oasis:names:tc:opendocument:xmlns:text:1.0'}
O = '{%s}' % ns['office']
T = '{%s}' % ns['table']
sheet = ET.parse(fods).getroot().find('.//table:table', ns)
cells = []
for r in sheet.findall('table:table-row', ns):
    repeat = int(r.get(T + 'number-rows-repeated', '1'))
    row = []
    for c in r.findall('table:table-cell', ns):
        n = int(c.get(T + 'number-columns-repeated', '1'))
        text = ''.join(p.text or '' for p in c.findall('text:p', ns))
        row += [(c.get(O + 'value-type'), c.get(O + 'value') or c.get(O + 'date-value'), text)] * min(n, 8)
    if any(v[0] for v in row):
        cells += [row] * min(repeat, 1)
bad = 0
assert [c[2] for c in cells[0][:len(rows[0])]] == rows[0], (cells[0], rows[0])
for i, (want, got) in enumerate(zip(rows[1:], cells[1:]), 1):
    if got[0][0] not in ('date', 'time'):
        bad += 1; print('row', i, 'time is', got[0]); continue
    for j, field in enumerate(want[1:], 1):
        if field == '':
            continue
        t, v, _ = got[j]
        if t != 'float' or abs(float(v) - float(field)) > 1e-9:
            bad += 1; print('row', i, 'col', j, 'file', field, 'calc', got[j])
print(f"Calc read {len(cells) - 1} rows of {len(rows) - 1}: times as date-time, "
      f"{sum(1 for r in rows[1:] for f in r[1:] if f)} values as numbers, {bad} wrong")
sys.exit(1 if bad or len(cells) != len(rows) else 0)
PY
