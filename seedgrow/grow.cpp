// The module: the region grown by ITK's confidence-connected filter on
// one thread.  Every ITK exception, and every allocation failure, ends
// here as a status.
#include "seedgrow.h"

#include <itkConfidenceConnectedImageFilter.h>
#include <itkImage.h>
#include <itkMultiThreaderBase.h>

#include <cstring>
#include <exception>
#include <new>

// Voxels outside the mask: a value that no interval taken from 16-bit
// voxels reaches, so that the growth never enters them.
static const float outside = 1e30f;

// At most whylen - 1 bytes are copied and a null always ends them; a null or zero-length buffer
// takes nothing.
static void say(char *why, int32_t whylen, const char *text)
{
    if (why && whylen > 0) {
        strncpy(why, text, (size_t)whylen - 1);
        why[whylen - 1] = 0;
    }
}

extern "C" __attribute__((visibility("default"))) int quorral_seedgrow(const growfield *f, uint8_t *region, char *why, int32_t whylen)
{
    using image = itk::Image<float, 3>;
    using labels = itk::Image<uint8_t, 3>;
    try {
        // Both global thread limits are set to one before any ITK object is made. Together with
        // SetNumberOfWorkUnits(1), this keeps the filter on the caller's one thread.
        itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
        itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(1);
        // The three sizes are multiplied in 64 bits: a field of 2048 x 2048 x 2048 already needs
        // 2^33.
        const int64_t count = (int64_t)f->n[0] * f->n[1] * f->n[2];
        image::Pointer img = image::New();
        image::SizeType size = {{(itk::SizeValueType)f->n[0], (itk::SizeValueType)f->n[1],
                                 (itk::SizeValueType)f->n[2]}};
        img->SetRegions(image::RegionType(size));
        img->Allocate();
        float *v = img->GetBufferPointer();
        // Voxels the mask excludes get the value outside, which no interval taken from 16-bit
        // voxels reaches, so growth stops at the mask's edge.
        for (int64_t i = 0; i < count; i++)
            v[i] = f->mask && !f->mask[i] ? outside : (float)f->vox[i];

        using filter = itk::ConfidenceConnectedImageFilter<image, labels>;
        filter::Pointer cc = filter::New();
        cc->SetNumberOfWorkUnits(1);
        cc->SetInput(img);
        cc->SetMultiplier(f->multiplier);
        cc->SetNumberOfIterations((unsigned)f->iterations);
        cc->SetInitialNeighborhoodRadius((unsigned)f->radius);
        cc->SetReplaceValue(1);
        int64_t seeds = 0;
        // The box is inclusive, and the index runs x fastest. For n = 4 x 3 x 2, voxel (1, 2, 1)
        // is (1*3 + 2)*4 + 1 = 21.
        for (int32_t z = f->box[4]; z <= f->box[5]; z++)
            for (int32_t y = f->box[2]; y <= f->box[3]; y++)
                for (int32_t x = f->box[0]; x <= f->box[1]; x++) {
                    int64_t i = ((int64_t)z * f->n[1] + y) * f->n[0] + x;
                    if (f->mask && !f->mask[i])
                        continue;
                    cc->AddSeed(image::IndexType{{x, y, z}});
                    seeds++;
                }
        // With no seed the filter is not run; the region is cleared to all 0 and the call still
        // counts as a success.
        if (seeds == 0) {
            // Nothing to grow from (the box wholly outside the mask).
            memset(region, 0, (size_t)count);
            return grow_ok;
        }
        cc->Update();
        // The output has the field's size and order, with 1 where grown (the replace value) and 0
        // elsewhere, so it is copied byte for byte.
        memcpy(region, cc->GetOutput()->GetBufferPointer(), (size_t)count);
        return grow_ok;
    } catch (const std::bad_alloc &) {
        say(why, whylen, "out of memory");
        return grow_memory;
    } catch (const itk::ExceptionObject &e) {
        say(why, whylen, e.GetDescription());
        return grow_failed;
    } catch (const std::exception &e) {
        say(why, whylen, e.what());
        return grow_failed;
    } catch (...) {
        say(why, whylen, "unknown failure");
        return grow_failed;
    }
}
