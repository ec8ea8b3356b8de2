#!/usr/bin/env python3
"""Records the terminal output samples of the differential test (run by hand; the .bin files are committed).

Each sample runs a program with `script` in a pseudo-terminal of 80 x 24 with TERM=xterm-256color, types the
given keys with pauses, and keeps the raw output without script's header and trailer lines.
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent

SGR_TABLE = r'''
for i in $(seq 0 15); do printf '\033[38;5;%dm%3d\033[0m ' $i $i; done; printf '\r\n'
for i in $(seq 0 15); do printf '\033[48;5;%dm%3d\033[0m ' $i $i; done; printf '\r\n'
for i in $(seq 16 8 255); do printf '\033[38;5;%d;48;5;%dm%02x' $i $((255 - i)) $i; done; printf '\033[0m\r\n'
for r in 0 64 128 192 255; do for g in 0 85 170 255; do printf '\033[38;2;%d;%d;%dm#\033[48;2;%d;0;%dm \033[0m' $r $g $((255-r)) $g $r; done; done; printf '\r\n'
printf '\033[1mbold\033[0m \033[3mitalic\033[0m \033[4munder\033[0m \033[7minverse\033[0m \033[9mstrike\033[0m \033[2mdim\033[0m\r\n'
printf '\033[30;47mblack on white\033[0m \033[91;104mbright\033[0m \033[1;31mbold red\033[22;39m plain\r\n'
printf '\033[44m\033[Kblue line erased with a background\033[0m\r\n'
printf '\033[42mgreen\033[0m \033[38;5;208morange \033[48;5;17mnavy\033[49m \033[39mdefault\r\n'
'''

WIDE = r'''
printf 'wide: \344\270\200\344\272\214\344\270\211 fullwidth: \357\274\241\357\274\242 emoji: \360\237\230\200\360\237\221\215\r\n'
printf 'combining: e\314\201 a\314\210 n\314\203 o\314\202\314\243 done\r\n'
printf 'wrap: 0123456789012345678901234567890123456789012345678901234567890123456789012345678\344\270\200\344\270\200tail\r\n'
printf '\344\270\200%.0s' $(seq 1 45); printf '\r\n'
printf 'overwrite: \344\270\200\344\270\200\344\270\200\033[4Dx\033[3Cy\r\n'
printf '\033[31m\344\275\240\345\245\275\033[0m \033[42m\344\270\226\347\225\214\033[0m\r\n'
printf 'ins: abcdef\033[4D\033[2@\344\270\200\r\n'
printf 'del: \344\270\200\344\270\200abc\033[5D\033[2P\r\n'
'''

REGIONS = r'''
for i in $(seq 1 30); do printf 'line %02d\r\n' $i; done
printf '\033[5;15r\033[15;1H'
for i in $(seq 1 12); do printf 'region %02d\r\n' $i; done
printf '\033[5;1H\033M\033M\033[1;33mreverse\033[0m'
printf '\033[8;1H\033[2L\033[10;1H\033[3M\033[1;1H'
printf '\033[r\033[20;1H\033[2Sscrolled\033[1T'
printf '\033[2;70Hcol70\033[3;75H\033[4@XY\033[2;10H\033[5P\033[6;3H\033[10X'
printf '\033[12;1H\033[1J\033[14;40H\033[0K\033[22;1Hend\033[?6h\033[2;4r\033[1;1Horigin\033[?6l\033[r'
printf '\033[23;1H\033[?7lno wrap: 0123456789012345678901234567890123456789012345678901234567890123456789ABCDEFG\033[?7h'
printf '\033[24;1Htabs:\tA\tB\033[3g\033[24;60H\033H\033[24;1H\tT'
'''

SAMPLES = {
    'ls_color': ('ls --color=always -lR /etc/ssh /usr/lib/python3.11/json /usr/share/zoneinfo/Europe | head -70', []),
    'sgr_table': (SGR_TABLE, []),
    'wide': (WIDE, []),
    'regions': (REGIONS, []),
    'vim_edit': ('vim -u NONE -N -i NONE --noplugin -c "syntax on" /tmp/brisklane_vim_sample.sh',
                 [(1.0, 'Go'), (0.3, 'for i in 1 2 3; do echo "line $i"; done'), (0.3, '\x1b'),
                  (0.3, 'ggdd'), (0.3, ':%s/echo/printf/g\r'), (0.5, ':wq\r')]),
    'top': ('top -d 0.3 -n 3 -w 80', []),
}

VIM_FILE = '#!/bin/sh\n# a sample\nset -e\nname="world"\nif [ -n "$name" ]; then\n  echo "hello $name"\nfi\n' * 3


def record(name, command, keys):
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, 'out')
        env = dict(os.environ, TERM='xterm-256color', LC_ALL='C.UTF-8')
        inner = 'stty rows 24 cols 80; ' + command
        proc = subprocess.Popen(['script', '-q', '-E', 'never', '-O', log, '-c', inner], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        for pause, text in keys:
            time.sleep(pause)
            proc.stdin.write(text.encode())
            proc.stdin.flush()
        time.sleep(0.5)
        proc.stdin.close()
        proc.wait(timeout=30)
        data = pathlib.Path(log).read_bytes()
    # Drop script's first line ("Script started ...") and its last ("Script done ...").
    data = data[data.index(b'\n') + 1:]
    done = data.rfind(b'\nScript done')
    if done >= 0:
        data = data[:done + 1]
    (HERE / (name + '.bin')).write_bytes(data)
    print('%s: %d bytes' % (name, len(data)), file=sys.stderr)


def main():
    pathlib.Path('/tmp/brisklane_vim_sample.sh').write_text(VIM_FILE)
    for name in (sys.argv[1:] or SAMPLES):
        command, keys = SAMPLES[name]
        record(name, command, keys)


if __name__ == '__main__':
    main()
