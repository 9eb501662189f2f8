# Demonstration investigations: the importer (scripts/seed_investigations, Python) and its data
# (seeds/investigations), checked against the code they cite.
drovale_test(seed_import_test SOURCES tests/integration/seed_import_test.cpp LIBS drovale_core drovale_process)
