# Sourced by the printing scripts after check_common.bash: starts a private
# CUPS scheduler in $dir/cups (its own configuration, spool and socket;
# CUPS_SERVER points at the socket) with the queue TestQueue, whose device
# writes each job's document to $out/job-N.pdf and the options the scheduler
# gives it to $out/job-N.options. A scheduler that cannot start fails the
# script with its log.

cups="$dir/cups"
out="$dir/out"
mkdir -p "$cups"/{root,spool,tmp,cache,state,log,bin/backend} "$out"
chmod 0755 "$cups" "$cups/bin" "$cups/bin/backend"
ln -s /usr/lib/cups/daemon "$cups/bin/daemon"
sock="$cups/cups.sock"

# The device: called with no arguments it lists itself; otherwise
# (job user title copies options [file]) it keeps the document and options.
cat >"$cups/bin/backend/testfile" <<'SH'
#!/bin/sh
if [ $# -eq 0 ]; then
    echo 'direct testfile "Unknown" "Test file device"'
    exit 0
fi
dest=${DEVICE_URI#testfile:}
if [ -n "$6" ]; then cat "$6"; else cat; fi >"$dest/job-$1.tmp"
printf 'copies=%s\n%s\n' "$4" "$5" >"$dest/job-$1.options"
mv "$dest/job-$1.tmp" "$dest/job-$1.pdf"
SH
# Run as the scheduler's own user (root when it is root): mode 0700.
chmod 0700 "$cups/bin/backend/testfile"

if [ "$(id -u)" -eq 0 ]; then
    runas="User lp
Group lp
SystemGroup root"
else
    runas="SystemGroup $(id -gn)"
fi
cat >"$cups/cups-files.conf" <<EOF2
ServerRoot $cups/root
RequestRoot $cups/spool
TempDir $cups/tmp
CacheDir $cups/cache
StateDir $cups/state
ServerBin $cups/bin
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
ErrorLog $cups/log/error_log
AccessLog $cups/log/access_log
PageLog $cups/log/page_log
Printcap $cups/printcap
$runas
EOF2
cat >"$cups/cupsd.conf" <<EOF2
Listen $sock
Browsing No
WebInterface No
LogLevel warn
DefaultPaperSize A4
MaxLogSize 0
JobRetryLimit 0
PreserveJobHistory Yes
PreserveJobFiles No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF2
# A PDF printer with A4 and Letter paper and both-sides printing; PDF goes to
# the device unchanged.
cat >"$cups/test.ppd" <<'EOF2'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TESTPDF.PPD"
*Manufacturer: "Test"
*Product: "(Test PDF)"
*ModelName: "Test PDF Printer"
*ShortNickName: "Test PDF Printer"
*NickName: "Test PDF Printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea Letter/US Letter: "0 0 612 792"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*PaperDimension Letter/US Letter: "612 792"
*OpenUI *Duplex/2-Sided Printing: PickOne
*OrderDependency: 10 AnySetup *Duplex
*DefaultDuplex: None
*Duplex None/Off: "<</Duplex false>>setpagedevice"
*Duplex DuplexNoTumble/Long Edge: "<</Duplex true/Tumble false>>setpagedevice"
*Duplex DuplexTumble/Short Edge: "<</Duplex true/Tumble true>>setpagedevice"
*CloseUI: *Duplex
*DefaultFont: Courier
EOF2

export CUPS_SERVER="$sock"
# No user or system lpoptions and client.conf may pick another default.
export HOME="$dir/home" CUPS_USER=tester
mkdir -p "$HOME"
unset LPDEST PRINTER

cupsd -f -c "$cups/cupsd.conf" -s "$cups/cups-files.conf" >"$cups/log/stdout" 2>&1 &
cupsd_pid=$!
trap 'kill $cupsd_pid 2>/dev/null; wait $cupsd_pid 2>/dev/null; chmod -R u+w "$dir"; rm -rf "$dir"' EXIT

cups_fail() {
    echo "FAIL: $1"
    echo "--- scheduler output:"
    cat "$cups/log/stdout" "$cups/log/error_log" 2>/dev/null | tail -40
    exit 1
}

for _ in $(seq 100); do
    [ -S "$sock" ] && lpstat -r >/dev/null 2>&1 && break
    kill -0 $cupsd_pid 2>/dev/null || cups_fail "cupsd exited at start"
    sleep 0.1
done
lpstat -r >/dev/null 2>&1 || cups_fail "cupsd did not answer on $sock within 10 s"
lpadmin -p TestQueue -E -v "testfile:$out" -P "$cups/test.ppd" >"$cups/log/lpadmin" 2>&1 ||
    cups_fail "lpadmin could not add TestQueue: $(cat "$cups/log/lpadmin")"
lpadmin -d TestQueue >/dev/null 2>&1 || cups_fail "lpadmin could not make TestQueue the default"

# wait_job N: waits until $out/job-N.pdf is there (at most 20 s).
wait_job() {
    for _ in $(seq 200); do
        [ -f "$out/job-$1.pdf" ] && return 0
        sleep 0.1
    done
    cups_fail "job $1 did not reach the device"
}
