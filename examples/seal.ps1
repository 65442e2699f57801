# Seals a table with dbfseal.exe from PowerShell and checks the result with
# dbfseal-info.exe (untested here: no PowerShell on this build machine).
#   .\seal.ps1 -Table D:\BASE\CLIENTS.DBF
param([string]$Table, [string]$Folder = $PSScriptRoot)
& (Join-Path $Folder 'dbfseal.exe') $Table 120
if ($LASTEXITCODE -ne 0) { throw "dbfseal ended with status $LASTEXITCODE" }
$report = & (Join-Path $Folder 'dbfseal-info.exe') --json $Table |
    ConvertFrom-Json
if ($report[0].state -ne 'sealed' -or
    $report[0].header_check -ne 'consistent') {
  throw "the table is not sealed: $($report[0].state)"
}
"sealed $Table"
