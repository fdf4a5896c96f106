#!/usr/bin/env python3
"""Stands in for Windows PowerShell running the Word automation script.

Called with PowerShell's argument vector (-NoLogo -NoProfile -NonInteractive -STA
-EncodedCommand B64). It decodes the command as the real shell would (UTF-16LE),
reads the request from its first line, checks that the fixed script follows, and
then plays the part of the script as the scenario in WORD_STAND_IN_SCENARIO asks:

  convert        Word starts, exports WORD_STAND_IN_PDF's bytes, quits; reply ok
  timeout        Word starts and the script hangs
  bad_reply      Word starts, the script crashes and prints no JSON
  cleanup_fails  like bad_reply, and the clean-up run cannot stop Word
  word_missing   no Word: reply word_missing, no owner file
  ok_exit_1      reply ok with exit code 1
  not_pdf        Word exports something that is not a PDF; reply ok

"Word" is a copy of sleep named WINWORD (WORD_STAND_IN_WORD), started in a
session of its own so that killing the script's group does not reach it, as a COM
server is not the script's child. Its start time is /proc's start time in ticks.
Each run appends its argument vector and request to WORD_STAND_IN_LOG as JSON.
"""
import base64
import json
import os
import subprocess
import sys
import time


def start_ticks(pid):
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return fields[19]


def process_name(pid):
    try:
        with open(f'/proc/{pid}/comm') as f:
            return f.read().strip()
    except OSError:
        return None


def alive(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def start_word():
    word = subprocess.Popen([os.environ['WORD_STAND_IN_WORD'], '600'], start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.environ['WORD_STAND_IN_LOG'], 'a', encoding='utf-8') as log:
        log.write(json.dumps({'word': word.pid}) + '\n')
    return word.pid


def write_owner(request, pid, handed_off=False):
    record = {'nonce': request['nonce'], 'owned': True, 'handedOff': handed_off, 'pid': pid,
              'startTicks': start_ticks(pid)}
    with open(request['ownershipPath'], 'w', encoding='utf-8') as f:
        json.dump(record, f, separators=(',', ':'))


def reply(obj, code):
    sys.stdout.write(json.dumps(obj, separators=(',', ':')) + '\n')
    sys.stdout.flush()
    sys.exit(code)


def cleanup(request, scenario):
    if scenario == 'cleanup_fails':
        reply({'ok': False, 'code': 'cleanup_failed'}, 1)
    path = request['ownershipPath']
    if os.path.isfile(path):
        with open(path, encoding='utf-8') as f:
            owner = json.load(f)
        if owner.get('nonce') == request['nonce'] and owner.get('owned') is True and owner.get('handedOff') is not True:
            pid = int(owner['pid'])
            if process_name(pid) == 'WINWORD' and start_ticks(pid) == owner['startTicks']:
                os.kill(pid, 9)
                for _ in range(100):
                    if not alive(pid):
                        break
                    time.sleep(0.05)
    reply({'ok': True}, 0)


def main():
    args = sys.argv[1:]
    expected = ['-NoLogo', '-NoProfile', '-NonInteractive', '-STA', '-EncodedCommand']
    if args[:5] != expected or len(args) != 6:
        sys.exit(90)
    script = base64.b64decode(args[5], validate=True).decode('utf-16-le')
    first, rest = script.split('\n', 1)
    if not (first.startswith("$requestJson = '") and first.endswith("'")) or 'QuorvelWordWindow' not in rest:
        sys.exit(91)
    request_text = base64.b64decode(first[len("$requestJson = '"):-1], validate=True).decode('utf-8')
    request = json.loads(request_text)
    with open(os.environ['WORD_STAND_IN_LOG'], 'a', encoding='utf-8') as log:
        log.write(json.dumps({'args': args[:5], 'request': request_text}) + '\n')
    scenario = os.environ.get('WORD_STAND_IN_SCENARIO', 'convert')
    if request['operation'] == 'cleanup':
        cleanup(request, scenario)
    if scenario == 'word_missing':
        reply({'ok': False, 'code': 'word_missing'}, 1)
    pid = start_word()
    write_owner(request, pid)
    if scenario == 'timeout':
        time.sleep(60)
    if scenario in ('bad_reply', 'cleanup_fails'):
        sys.stdout.write('Exception calling "Open"\n')
        sys.exit(0)
    if request['operation'] == 'docxToPdf':
        with open(request['outputPath'], 'wb') as out:
            if scenario == 'not_pdf':
                out.write(b'hello, not a PDF')
            else:
                with open(os.environ['WORD_STAND_IN_PDF'], 'rb') as pdf:
                    out.write(pdf.read())
    if request['operation'] == 'openDocx':
        write_owner(request, pid, handed_off=True)
    else:
        os.kill(pid, 9)  # Word quits itself after an export
    if scenario == 'ok_exit_1':
        reply({'ok': True}, 1)
    reply({'ok': True}, 0)


if __name__ == '__main__':
    main()
