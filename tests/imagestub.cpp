// Stands in for the registration of images.qrc in a build that leaves the
// pictures out: the window registers the bundle as it is constructed.

int qInitResources_images();

int qInitResources_images()
{
    return 1;
}
