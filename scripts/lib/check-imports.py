#!/usr/bin/env python3
"""Fails when a program imports a DLL statically that is not one of Windows 10's known DLLs.

usage: check-imports.py OBJDUMP PROGRAM.exe

The loader maps a known DLL from the system's own list (the KnownDLLs section), and any
other static import from the program's folder first, before the program's first line runs.
A program started from Downloads must import the others delay-loaded, which it loads
after restricting the search to the system folder. Prints the static imports.
"""
import subprocess
import sys

# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10, 64-bit,
# and ntdll.dll and kernelbase.dll, which every process has loaded before its imports.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll",
    "difxapi.dll", "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll",
    "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll",
    "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll",
    "wow64.dll", "wow64win.dll", "ws2_32.dll", "ntdll.dll", "kernelbase.dll",
}


def StaticImports(dump):
    """The DLL names of the import table, in order. (GNU ld leaves the delay-import
    directory of the header empty, so objdump shows no delay-import table.)"""
    names = []
    table = False
    for line in dump.splitlines():
        text = line.strip()
        if text.startswith("The Import Tables"):
            table = True
        elif text.startswith("The ") and "Table" in text:
            table = False
        elif table and text.startswith("DLL Name:"):
            names.append(text.split(":", 1)[1].strip())
    return names


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    objdump, program = sys.argv[1:]
    dump = subprocess.run([objdump, "-p", program], check=True, capture_output=True,
                          text=True).stdout
    static = StaticImports(dump)
    if not static:
        sys.exit(f"{program}: no import table in the output of {objdump} -p")
    print(f"{program} imports statically: {' '.join(static)}")
    planted = [d for d in static if d.lower() not in KNOWN_DLLS]
    if planted:
        sys.exit(f"{program} imports {', '.join(planted)} statically: a DLL of that name "
                 "beside the program would be loaded in its place. Delay-load it "
                 "(cmake/windows.cmake) or look it up in the system folder at run time.")


if __name__ == "__main__":
    main()
