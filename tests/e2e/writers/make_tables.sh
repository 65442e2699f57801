#!/bin/sh
# Makes the tables of this folder once, each with a real writer that Debian
# packages (libdbd-xbase-perl, python3-dbf, gdal-bin, shapelib,
# r-cran-foreign); the tests use the tables as they are checked in, and
# never run this. Run it here, in this folder, to make them again.
set -eu

# Perl XBase, versions 3 and 4 (4: version byte 0x04, 0x84 with a memo
# file, and dBASE III field descriptors).
perl -MXBase -e '
  for my $v (3, 4) {
    my $t = XBase->create(name => "xbase$v.dbf",
      field_names => ["ID", "NAME"], field_types => ["N", "C"],
      field_lengths => [4, 10], field_decimals => [0, 0], version => $v)
      or die XBase->errstr;
    $t->set_record(0, 1, "Ann"); $t->set_record(1, 2, "Boris"); $t->close;
    my $m = XBase->create(name => "xbase${v}m.dbf",
      field_names => ["ID", "NAME", "NOTE"], field_types => ["N", "C", "M"],
      field_lengths => [4, 10, 10], field_decimals => [0, 0, 0],
      version => $v) or die XBase->errstr;
    $m->set_record(0, 0, "Ann", "first memo"); $m->close;
  }'

# python3-dbf: dBASE III, FoxPro 2 with a memo file, Visual FoxPro.
/usr/bin/python3 - <<'PY'
import dbf
for name, kind, memo in [("pydbf_db3", "db3", ""), ("pydbf_fp", "fp", "; note M"),
                         ("pydbf_vfp", "vfp", "")]:
    table = dbf.Table(name + ".dbf", "id N(4,0); name C(10); born D" + memo,
                      dbf_type=kind)
    table.open(dbf.READ_WRITE)
    table.append((1, "Ann", dbf.Date(1990, 5, 17)) + (("a memo",) if memo else ()))
    table.append((2, "Boris", None) + (("",) if memo else ()))
    table.close()
PY

# GDAL's ogr2ogr, from a CSV file.
printf 'id,name\n1,Ann\n2,Boris\n' >people.csv
ogr2ogr -f "ESRI Shapefile" gdal.dbf people.csv
rm -f people.csv

# shapelib's dbfcreate and dbfadd.
dbfcreate shapelib.dbf -n ID 4 0 -s NAME 10
dbfadd shapelib.dbf 1 Ann
dbfadd shapelib.dbf 2 Boris

# R's foreign::write.dbf.
Rscript -e 'foreign::write.dbf(data.frame(id = c(1L, 2L),
  name = c("Ann", "Boris")), "r_foreign.dbf")'
