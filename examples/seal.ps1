# Seals a table with dbfseal.exe from PowerShell and checks the result with
# dbfseal-info.exe (untested here: no PowerShell on this build machine).
#   .\seal.ps1 -Table D:\BASE\CLIENTS.DBF [-Folder PROGRAM_FOLDER]
# Without -Folder the programs are looked for where the zip has them, in
# the folder above this script's own (64-bit\ on 64-bit Windows, then
# 32-bit\), and then on PATH, where the installer puts them.
param([string]$Table, [string]$Folder = '')

function Find-Program([string]$Name) {
  if ($Folder) { return (Join-Path $Folder $Name) }
  $above = Split-Path -Parent $PSScriptRoot
  $sizes = @('32-bit')
  if ([IntPtr]::Size -eq 8 -or $env:PROCESSOR_ARCHITEW6432) {
    $sizes = @('64-bit', '32-bit')
  }
  foreach ($size in $sizes) {
    $candidate = Join-Path (Join-Path $above $size) $Name
    if (Test-Path $candidate) { return $candidate }
  }
  $found = Get-Command $Name -ErrorAction SilentlyContinue
  if ($found) { return $found.Path }
  throw "$Name is neither beside $PSScriptRoot nor on PATH; give -Folder"
}

& (Find-Program 'dbfseal.exe') $Table 120
if ($LASTEXITCODE -ne 0) { throw "dbfseal ended with status $LASTEXITCODE" }
# PowerShell decodes a program's output with [Console]::OutputEncoding, the
# OEM code page unless set; --json is UTF-8, so it is set around the call.
$encoding = [Console]::OutputEncoding
try {
  [Console]::OutputEncoding = [System.Text.Encoding]::UTF8
  $report = & (Find-Program 'dbfseal-info.exe') --json $Table |
      ConvertFrom-Json
} finally {
  [Console]::OutputEncoding = $encoding
}
if ($report[0].state -ne 'sealed' -or
    $report[0].header_check -ne 'consistent') {
  throw "the table is not sealed: $($report[0].state)"
}
"sealed $Table"
