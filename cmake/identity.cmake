# The application identifier: names the data folder and keys the device
# fingerprint. The version is the root project's (project(mirlo VERSION ...)).
set(MIRLO_IDENTIFIER "com.norvane.mirlo")
