KIND = "file beside the folder"
