// KeltaAnalysisService: the workbench's analysis back end on 127.0.0.1.
#include "servicecore/ServiceMain.h"

int main(int argc, char* argv[]) { return runAnalysisService(argc, argv); }
